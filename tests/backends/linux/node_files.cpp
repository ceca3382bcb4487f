#include "backends/linux/node_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

void MakeZeroFile(const std::string& path, uint64_t size) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(descriptor, 0) << path;
  EXPECT_EQ(ftruncate(descriptor, (off_t)size), 0) << path;
  close(descriptor);
}

void MakeFileCard(const std::string& folder, const std::string& prefix) {
  const std::string base = folder + "/" + prefix;
  MakeZeroFile(base + "_control", 64 << 10);
  MakeZeroFile(base + "_user", 1 << 20);
  ASSERT_EQ(symlink("/dev/zero", (base + "_c2h_0").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (base + "_h2c_0").c_str()), 0);
}
