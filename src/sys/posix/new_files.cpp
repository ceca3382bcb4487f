// New files that replace a result file: made exclusively (a name already
// there, a link planted there included, is never opened), given the old
// file's owner and mode, and synced with the folder they are renamed in.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sys/sys.h"

FILE* SysCreateNewFile(const char* path, uint32_t* error, bool* taken) {
  *taken = false;
  // O_EXCL fails on any name that is there, a dangling link too, so the
  // file opened is the one this call made; O_NOFOLLOW says it twice.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *taken = errno == EEXIST;
    *error = SysFileOpenError(path);
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = SysFileOpenError(path);
    close(fd);
    unlink(path);
  }
  return file;
}

void SysKeepOwnerAndMode(FILE* file, const char* existing) {
  struct stat old;
  if (stat(existing, &old) != 0) return;
  const int fd = fileno(file);
  struct stat now;
  if (fstat(fd, &now) != 0) return;
  // The owner first: a change of owner clears the set-id bits, which the
  // mode then puts back. An owner the process may not give (not root) is
  // left its own; the group may still be one of its own.
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    bool given = fchown(fd, old.st_uid, old.st_gid) == 0 || fchown(fd, (uid_t)-1, old.st_gid) == 0;
    (void)given;
  }
  bool kept = fchmod(fd, old.st_mode & 07777) == 0;
  (void)kept;
}

bool SysSyncStream(FILE* file) {
  if (fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

bool SysSyncFolder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be written but not read cannot be synced from
  // here; the rename in it stands all the same.
  if (fd < 0) return true;
  bool synced = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: no folder sync there
  close(fd);
  return synced;
}
