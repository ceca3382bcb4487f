// Named pipes as result files: whether one may be written, found without
// opening it (its reader takes a writer's close for the end of the
// stream), and an open that does not wait for a reader.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "sys/posix/pipe_open.h"
#include "sys/sys.h"

bool SysMayOpenForWriting(const char* path, uint32_t* error) {
  if (access(path, W_OK) == 0) return true;
  *error = SysFileOpenError(path);
  return false;
}

int SysOpenWithoutWaiting(const char* path, int flags, mode_t mode) {
  int fd = open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  int now = fcntl(fd, F_GETFL);
  if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

FILE* SysOpenPipeIfRead(const char* path, bool* no_reader) {
  *no_reader = false;
  int fd = SysOpenWithoutWaiting(path, O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    *no_reader = errno == ENXIO;
    return nullptr;
  }
  FILE* stream = fdopen(fd, "wb");
  if (!stream) close(fd);
  return stream;
}
