// A file appended to a line at a time. With O_APPEND each write() lands at
// the end as one piece, which a kill cannot split.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sys/posix/pipe_open.h"
#include "sys/sys.h"

struct SysAppendFile {
  int fd;
};

namespace {

bool IsNamedPipe(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

SysAppendFile* SysOpenAppend(const char* path, uint32_t* error, SysWaiting waiting, void* context) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd;
  if (!waiting) {
    fd = open(path, flags, 0666);
  } else {
    // A pipe's open for writing blocks until a reader comes, and a signal
    // whose handler restarts calls does not end it: the pipe is opened
    // without blocking (ENXIO while it has no reader) and tried again.
    while ((fd = SysOpenWithoutWaiting(path, flags, 0666)) < 0 && errno == ENXIO &&
           IsNamedPipe(path)) {
      if (waiting(context)) {
        *error = 0;
        return nullptr;
      }
      struct timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (fd < 0) {
    *error = SysFileOpenError(path);  // as Win32 numbers it, as every layer reports
    return nullptr;
  }
  return new SysAppendFile{fd};
}

bool SysAppend(SysAppendFile* file, const void* bytes, size_t size) {
  const char* at = (const char*)bytes;
  while (size > 0) {
    // A regular file takes it all in one call; only a full disk or a
    // signal leaves a rest, which goes on after it.
    ssize_t written = write(file->fd, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= (size_t)written;
  }
  return true;
}

bool SysSyncFile(SysAppendFile* file) { return fsync(file->fd) == 0; }

void SysCloseAppend(SysAppendFile* file) {
  if (!file) return;
  close(file->fd);
  delete file;
}
