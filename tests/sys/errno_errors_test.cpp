// The one errno table of the system layer: the numbers Windows gives the
// same cases, for the files the programs open and a card's nodes alike.
#include "sys/posix/errno_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "sys/sys.h"

namespace {

// The README's table; any other errno is 31.
TEST(ErrnoErrors, EachErrnoHasTheNumberWindowsGivesTheSameCase) {
  const struct {
    int errno_value;
    uint32_t win32;
  } cases[] = {
      {ENOENT, 2},          {ENOTDIR, 3},     {EACCES, 5},
      {EPERM, 5},           {EROFS, 5},       {EISDIR, 5},
      {ETXTBSY, 32},        {EMFILE, 4},      {ENFILE, 4},
      {ENOMEM, 8},          {EINVAL, 87},     {ENOSPC, 112},
      {ENAMETOOLONG, 206},  {ELOOP, 1921},    {ESPIPE, 132},
      {EBUSY, 170},         {EIO, 1117},      {ENXIO, 1167},
      {ENODEV, 1167},       {EFAULT, 998},    {ETIMEDOUT, 1460},
      {ECONNABORTED, 1236}, {ENOTCONN, 1236}, {ESRCH, 6},
      {EOPNOTSUPP, 31},     {0, 31},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Win32ErrorOfErrno(c.errno_value), c.win32) << strerrorname_np(c.errno_value);
}

// A file's open tells a missing folder from a missing file, which POSIX
// does not; every other errno is the table's.
TEST(ErrnoErrors, AFileOpenTellsAMissingFolderFromAMissingFile) {
  errno = ENOENT;
  EXPECT_EQ(SysFileOpenError("/proc/self/no-such-file"), 2u);
  errno = ENOENT;
  EXPECT_EQ(SysFileOpenError("/proc/self/no-such-folder/file"), 3u);
  errno = ENOTDIR;
  EXPECT_EQ(SysFileOpenError("/proc/self/status/file"), 3u);
  errno = EISDIR;
  EXPECT_EQ(SysFileOpenError("/tmp"), 5u);
}

}  // namespace
