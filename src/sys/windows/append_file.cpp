// A file appended to a line at a time. With only the right to append, each
// WriteFile lands at the end as one piece, which ending the process cannot
// split. The path is UTF-8, the programs' active code page.
#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

struct SysAppendFile {
  HANDLE handle;
};

// A pipe whose server has not made an instance fails at once here: there
// is no wait to give up.
SysAppendFile* SysOpenAppend(const char* path, uint32_t* error, SysWaiting, void*) {
  HANDLE handle = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = (uint32_t)GetLastError();
    return nullptr;
  }
  return new SysAppendFile{handle};
}

bool SysAppend(SysAppendFile* file, const void* bytes, size_t size) {
  const char* at = (const char*)bytes;
  while (size > 0) {
    DWORD piece = size > 0x40000000u ? 0x40000000u : (DWORD)size;
    DWORD written = 0;
    if (!WriteFile(file->handle, at, piece, &written, nullptr) || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

bool SysSyncFile(SysAppendFile* file) { return FlushFileBuffers(file->handle) != 0; }

void SysCloseAppend(SysAppendFile* file) {
  if (!file) return;
  CloseHandle(file->handle);
  delete file;
}
