// A file appended to a line at a time. With O_APPEND each write() lands at
// the end as one piece, which a kill cannot split.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "sys/sys.h"

struct SysAppendFile {
  int fd;
};

SysAppendFile* SysOpenAppend(const char* path, uint32_t* error) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
