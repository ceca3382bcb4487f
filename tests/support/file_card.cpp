#include "support/file_card.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "testkit/files.h"
#include "testkit/reference.h"

void MakeZeroFile(const std::string& path, uint64_t size) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(descriptor, 0) << path;
  EXPECT_EQ(ftruncate(descriptor, (off_t)size), 0) << path;
  close(descriptor);
}

void MakeFileCard(const std::string& folder, const std::string& prefix, FileC2h c2h) {
  const std::string base = folder + "/" + prefix + "_";
  MakeZeroFile(base + "control", 64 << 10);
  MakeZeroFile(base + "user", 1 << 20);
  unlink((base + "c2h_0").c_str());
  unlink((base + "h2c_0").c_str());
  if (c2h == FileC2h::kPattern)
    WriteBytes(base + "c2h_0", Pattern(4 << 20));
  else
    ASSERT_EQ(symlink("/dev/zero", (base + "c2h_0").c_str()), 0) << base;
  ASSERT_EQ(symlink("/dev/null", (base + "h2c_0").c_str()), 0) << base;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  const char* before = getenv(name);
  had_ = before != nullptr;
  if (had_) before_ = before;
  setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_)
    setenv(name_, before_.c_str(), 1);
  else
    unsetenv(name_);
}

FileCard::FileCard(const std::string& folder)
    : folder_(folder), device_dir_("KDMA_DEVICE_DIR", folder) {
  MakeFileCard(folder, "card0", FileC2h::kPattern);
}
