// A file appended to a line at a time. With only the right to append, each
// WriteFile lands at the end as one piece, which ending the process cannot
// split. The path is UTF-8, the programs' active code page.
#include <string>

#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

struct SysAppendFile {
  HANDLE handle;
  // A file on a disk: a pipe or the console has nothing to flush, and
  // FlushFileBuffers on the console fails, which is no failed line.
  bool disk;
  std::string path;  // for cutting back a line a full disk took part of
};

namespace {

// The file cut to its length less `taken`, the part of a line that went
// in: a handle that may only append cannot set the file's end, so another
// is opened for it.
void CutBack(const std::string& path, DWORD taken) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (GetFileSizeEx(handle, &size) && size.QuadPart >= (LONGLONG)taken) {
    size.QuadPart -= taken;
    if (SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) SetEndOfFile(handle);
  }
  CloseHandle(handle);
}

}  // namespace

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
  return new SysAppendFile{handle, GetFileType(handle) == FILE_TYPE_DISK, path};
}

bool SysAppend(SysAppendFile* file, const void* bytes, size_t size) {
  const char* at = (const char*)bytes;
  size_t done = 0;
  while (done < size) {
    DWORD piece = size - done > 0x40000000u ? 0x40000000u : (DWORD)(size - done);
    DWORD written = 0;
    if (!WriteFile(file->handle, at + done, piece, &written, nullptr) || written == 0) {
      // A log line is far below 4 GiB: what went in fits a DWORD.
      if (done > 0 && file->disk) CutBack(file->path, (DWORD)done);
      return false;
    }
    done += written;
  }
  return true;
}

bool SysSyncFile(SysAppendFile* file) { return !file->disk || FlushFileBuffers(file->handle) != 0; }

void SysCloseAppend(SysAppendFile* file) {
  if (!file) return;
  CloseHandle(file->handle);
  delete file;
}
