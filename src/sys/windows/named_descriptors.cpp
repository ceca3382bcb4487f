// Windows names no descriptor of the process by a path.
#include <io.h>

#include "sys/sys.h"

int SysNamedDescriptor(const char* path) {
  (void)path;
  return -1;
}

bool SysDescriptorWritable(int fd) {
  (void)fd;
  return false;
}

bool SysWriteDescriptor(int fd, const void* bytes, size_t size) {
  const char* at = (const char*)bytes;
  while (size > 0) {
    unsigned piece = size > 0x40000000u ? 0x40000000u : (unsigned)size;
    int written = _write(fd, at, piece);
    if (written <= 0) return false;
    at += written;
    size -= (size_t)written;
  }
  return true;
}
