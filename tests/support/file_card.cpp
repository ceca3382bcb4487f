/*
 * Lays out a card's node files in the given folder and points the environment at it; destruction
 * restores the environment but leaves the files.
 */
#include "support/file_card.h"

#include <unistd.h>

#include <cstdlib>

#include "testkit/files.h"
#include "testkit/reference.h"

namespace {

const char kVariable[] = "KDMA_DEVICE_DIR";

}  // namespace

FileCard::FileCard(const std::string& folder) : folder_(folder) {
  const std::string base = folder + "/card0_";
  WriteBytes(base + "control", std::string(64 << 10, '\0'));
  WriteBytes(base + "user", std::string(1 << 20, '\0'));
  WriteBytes(base + "c2h_0", Pattern(4 << 20));
  // symlink fails on an existing name, so an earlier card's link goes first.
  unlink((base + "h2c_0").c_str());
  // A link that cannot be made fails the test that writes to it.
  int linked = symlink("/dev/null", (base + "h2c_0").c_str());
  (void)linked;
  const char* before = getenv(kVariable);
  had_before_ = before != nullptr;
  // Copied before setenv, which may invalidate the pointer getenv returned.
  if (had_before_) before_ = before;
  setenv(kVariable, folder.c_str(), 1);
}

FileCard::~FileCard() {
  if (had_before_)
    setenv(kVariable, before_.c_str(), 1);
  else
    unsetenv(kVariable);
}
