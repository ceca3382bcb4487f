// Names of the process's own descriptors. Told apart by their text, not by
// following them: /proc/self/fd/N leads to the file behind the descriptor
// (a name that a rename replaces) or to a pipe's "pipe:[...]" (no name at
// all), either of which loses what the descriptor is.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/sys.h"

namespace {

// The number `text` spells alone (decimal digits, at most 9), or -1.
int NumberOf(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return atoi(text.c_str());
}

// The descriptor `path` names in `folder`, a folder of descriptors, or -1.
int UnderFolder(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return -1;
  return NumberOf(path.substr(folder.size()));
}

int DescriptorOfName(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string((long)getpid()) + "/fd/";
  for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"), own}) {
    int fd = UnderFolder(path, folder);
    if (fd >= 0) return fd;
  }
  return -1;
}

}  // namespace

int SysNamedDescriptor(const char* path) {
  int fd = DescriptorOfName(path);
  return fd >= 0 && fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

bool SysDescriptorWritable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool SysWriteDescriptor(int fd, const void* bytes, size_t size) {
  const char* at = (const char*)bytes;
  while (size > 0) {
    ssize_t written = write(fd, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= (size_t)written;
  }
  return true;
}
