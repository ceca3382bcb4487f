// A file appended to a line at a time. With O_APPEND each write() lands at
// the end as one piece, which a kill cannot split.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/posix/pipe_open.h"
#include "sys/sys.h"

struct SysAppendFile {
  int fd;
  // A pipe or a device: fsync has nothing to make durable there and
  // fails (EINVAL), which is no failed line.
  bool syncs;
};

SysAppendFile* SysOpenAppend(const char* path, uint32_t* error, SysWaiting waiting, void* context) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  bool gave_up = false;
  int fd = SysOpenForWriting(path, flags, 0666, waiting, context, &gave_up);
  if (gave_up) {
    *error = 0;
    return nullptr;
  }
  if (fd < 0) {
    *error = SysFileOpenError(path);  // as Win32 numbers it, as every layer reports
    return nullptr;
  }
  struct stat info;
  bool syncs = fstat(fd, &info) != 0 ||
               !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode));
  return new SysAppendFile{fd, syncs};
}

bool SysAppend(SysAppendFile* file, const void* bytes, size_t size) {
  const char* at = (const char*)bytes;
  size_t done = 0;
  while (done < size) {
    // A regular file takes it all in one call; only a full disk or a
    // signal leaves a rest, which goes on after it.
    ssize_t written = write(file->fd, at + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The part that went in is cut off again: the file ends in its last
      // whole line. Appended, the descriptor stands at the end of that
      // part (a pipe has no position, and keeps what it took).
      const off_t end = done > 0 ? lseek(file->fd, 0, SEEK_CUR) : -1;
      if (end >= (off_t)done) {
        bool cut = ftruncate(file->fd, end - (off_t)done) == 0;
        (void)cut;
      }
      return false;
    }
    done += (size_t)written;
  }
  return true;
}

bool SysSyncFile(SysAppendFile* file) { return !file->syncs || fsync(file->fd) == 0; }

void SysCloseAppend(SysAppendFile* file) {
  if (!file) return;
  close(file->fd);
  delete file;
}
