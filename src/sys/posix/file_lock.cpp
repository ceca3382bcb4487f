// A lock file held for as long as the lock is: flock, which the system lets
// go when the process ends however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "sys/sys.h"

struct SysFileLock {
  int fd = -1;
};

SysFileLock* SysLockFile(const char* path, uint32_t* error) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = SysFileOpenError(path);
    return nullptr;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    *error = SysFileOpenError(path);
    close(fd);
    return nullptr;
  }
  return new SysFileLock{fd};
}

void SysUnlockFile(SysFileLock* lock) {
  if (!lock) return;
  close(lock->fd);
  delete lock;
}
