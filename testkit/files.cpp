#include "testkit/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct Scratch {
  std::string dir;
  pid_t owner = 0;
};

Scratch& TheScratch(void) {
  static Scratch scratch;
  return scratch;
}

// A death test's child, or any other fork, runs the exit handlers too when
// it calls exit(); the folder is the maker's to remove, while it still runs
// checks in it.
void RemoveScratchDir(void) {
  const Scratch& scratch = TheScratch();
  if (getpid() != scratch.owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(scratch.dir, ignored);
}

}  // namespace

const std::string& ScratchDir(void) {
  Scratch& scratch = TheScratch();
  if (scratch.dir.empty()) {
    char pattern[] = "/tmp/kdma_scratch_XXXXXX";
    if (!mkdtemp(pattern)) abort();
    scratch.dir = pattern;
    scratch.owner = getpid();
    atexit(RemoveScratchDir);
  }
  return scratch.dir;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), (std::streamsize)bytes.size());
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}
