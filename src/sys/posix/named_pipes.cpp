// Named pipes as result files: whether one may be written, found without
// opening it (its reader takes a writer's close for the end of the
// stream), and an open that does not wait for a reader.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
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

int SysOpenForWriting(const char* path, int flags, mode_t mode, SysWaiting waiting, void* context,
                      bool* gave_up) {
  *gave_up = false;
  if (!waiting) return open(path, flags, mode);
  int fd;
  while ((fd = SysOpenWithoutWaiting(path, flags, mode)) < 0 && errno == ENXIO) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) break;
    if (waiting(context)) {
      *gave_up = true;
      return -1;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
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
