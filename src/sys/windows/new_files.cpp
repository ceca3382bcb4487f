// New files that replace a result file: made exclusively (CREATE_NEW fails
// on any name that is there, a link included) and flushed before the
// rename. The path is UTF-8, the programs' active code page.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "sys/errors.h"
#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

FILE* SysCreateNewFile(const char* path, uint32_t* error, bool* taken) {
  *taken = false;
  HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD why = GetLastError();
    *taken = why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS;
    *error = (uint32_t)why;
    return nullptr;
  }
  int fd = _open_osfhandle((intptr_t)handle, _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileA(path);
    *error = kErrorTooManyOpenFiles;
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (!file) {
    _close(fd);
    DeleteFileA(path);
    *error = kErrorNotEnoughMemory;
  }
  return file;
}

// The new file inherits its folder's rights, as the old one did.
void SysKeepOwnerAndMode(FILE* file, const char* existing) {
  (void)file;
  (void)existing;
}

bool SysSyncStream(FILE* file) {
  if (fflush(file) != 0) return false;
  return FlushFileBuffers((HANDLE)_get_osfhandle(_fileno(file))) != 0;
}

// NTFS journals a rename itself; a folder cannot be flushed as a file is.
bool SysSyncFolder(const char* folder) {
  (void)folder;
  return true;
}
