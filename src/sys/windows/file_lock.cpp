// A lock file held for as long as the lock is: a byte range locked on an
// open handle, which the system lets go when the process ends.
#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

struct SysFileLock {
  HANDLE file = INVALID_HANDLE_VALUE;
};

SysFileLock* SysLockFile(const char* path, uint32_t* error) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  OVERLAPPED at = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    *error = GetLastError();
    CloseHandle(file);
    return nullptr;
  }
  return new SysFileLock{file};
}

void SysUnlockFile(SysFileLock* lock) {
  if (!lock) return;
  CloseHandle(lock->file);
  delete lock;
}
