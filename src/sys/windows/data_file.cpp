// A file a stream is recorded to or played back from. With
// FILE_FLAG_NO_BUFFERING each piece goes straight between the buffer and
// the disk; a piece whose size is no multiple of the sector (a
// recording's last) is refused that way, so it goes through a second
// handle on the file without the flag, which the file keeps from then on.
#include "sys/errors.h"
#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

struct SysDataFile {
  HANDLE handle;
  bool direct;
  bool writes;
  uint64_t position;  // where the next piece goes, kept for a handle made anew
};

namespace {

constexpr DWORD kLargestPiece = 0x40000000u;

SysDataFile* OpenData(const char* path, bool writes, bool direct, uint32_t* error) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  if (direct) flags |= FILE_FLAG_NO_BUFFERING;
  HANDLE handle =
      CreateFileA(path, writes ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, writes ? CREATE_ALWAYS : OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = (uint32_t)GetLastError();
    return nullptr;
  }
  return new SysDataFile{handle, direct, writes, 0};
}

bool Position(SysDataFile* file, uint64_t at, uint32_t* error) {
  LARGE_INTEGER to;
  to.QuadPart = (LONGLONG)at;
  if (!SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN)) {
    *error = (uint32_t)GetLastError();
    return false;
  }
  file->position = at;
  return true;
}

// The file from now on through its cache: a handle of its own without the
// flag, at the position the last one had.
bool LeaveDirect(SysDataFile* file, uint32_t* error) {
  HANDLE cached = ReOpenFile(file->handle, file->writes ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (cached == INVALID_HANDLE_VALUE) {
    *error = (uint32_t)GetLastError();
    return false;
  }
  CloseHandle(file->handle);
  file->handle = cached;
  file->direct = false;
  return Position(file, file->position, error);
}

}  // namespace

// A pipe's open does not wait for its server here: it fails at once.
SysDataFile* SysCreateDataFile(const char* path, bool direct, uint32_t* error, SysWaiting, void*) {
  return OpenData(path, true, direct, error);
}

SysDataFile* SysOpenDataFile(const char* path, bool direct, uint32_t* error) {
  return OpenData(path, false, direct, error);
}

bool SysWriteData(SysDataFile* file, const void* bytes, size_t size, size_t* written,
                  uint32_t* error) {
  *written = 0;
  if (file->direct && size % kSysDirectBlock != 0 && !LeaveDirect(file, error)) return false;
  const char* at = (const char*)bytes;
  while (*written < size) {
    DWORD piece = size - *written > kLargestPiece ? kLargestPiece : (DWORD)(size - *written);
    DWORD put = 0;
    if (!WriteFile(file->handle, at + *written, piece, &put, nullptr) || put == 0) {
      DWORD code = GetLastError();
      *error = code != 0 ? (uint32_t)code : kErrorDiskFull;
      return false;
    }
    *written += put;
    file->position += put;
  }
  return true;
}

bool SysReadData(SysDataFile* file, void* bytes, size_t size, size_t* got, uint32_t* error) {
  *got = 0;
  char* at = (char*)bytes;
  while (*got < size) {
    DWORD piece = size - *got > kLargestPiece ? kLargestPiece : (DWORD)(size - *got);
    DWORD read_now = 0;
    if (!ReadFile(file->handle, at + *got, piece, &read_now, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      *error = (uint32_t)code;
      return false;
    }
    if (read_now == 0) break;
    *got += read_now;
    file->position += read_now;
    if (file->direct && *got % kSysDirectBlock != 0) break;
  }
  return true;
}

bool SysRewindData(SysDataFile* file, uint32_t* error) { return Position(file, 0, error); }

bool SysTruncateData(SysDataFile* file, uint64_t size, uint32_t* error) {
  if (!Position(file, size, error)) return false;
  if (SetEndOfFile(file->handle)) return true;
  *error = (uint32_t)GetLastError();
  return false;
}

void SysCloseData(SysDataFile* file) {
  if (!file) return;
  CloseHandle(file->handle);
  delete file;
}
