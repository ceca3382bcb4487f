// The errors of opening a file as Win32 reports them, so that a file's
// error reads the same on every system. POSIX says ENOENT for a missing
// folder and a missing file alike; Windows tells them apart, and so do we.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "sys/errors.h"
#include "sys/posix/errno_errors.h"
#include "sys/sys.h"

namespace {

// The folder a path names its file in: "." for a bare name.
bool FolderExists(const char* path) {
  std::string folder = path;
  size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos)
    folder = ".";
  else
    folder.resize(slash == 0 ? 1 : slash);
  struct stat status;
  return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

uint32_t SysFileOpenError(const char* path) {
  const int errno_value = errno;
  if (errno_value == ENOENT) return FolderExists(path) ? kErrorFileNotFound : kErrorPathNotFound;
  return Win32ErrorOfErrno(errno_value);
}
