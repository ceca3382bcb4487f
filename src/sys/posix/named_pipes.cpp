// Named pipes as result files: whether one may be written, found without
// opening it (its reader takes a writer's close for the end of the
// stream), and an open that does not wait for a reader.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "sys/sys.h"

bool SysMayOpenForWriting(const char* path, uint32_t* error) {
  if (access(path, W_OK) == 0) return true;
  *error = SysFileOpenError(path);
  return false;
}

FILE* SysOpenPipeIfRead(const char* path, bool* no_reader) {
  *no_reader = false;
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *no_reader = errno == ENXIO;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  FILE* stream =
      flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? nullptr : fdopen(fd, "wb");
  if (!stream) close(fd);
  return stream;
}
