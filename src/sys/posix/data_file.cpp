// A file a stream is recorded to or played back from. With O_DIRECT the
// kernel moves each piece straight between the buffer and the disk; a
// piece whose size is no multiple of the block (a recording's last) is
// refused that way, so the file leaves direct mode for it and stays out.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sys/errors.h"
#include "sys/posix/pipe_open.h"
#include "sys/sys.h"

struct SysDataFile {
  int fd;
  bool direct;
  std::string path;  // for what an error means
};

namespace {

#ifdef O_DIRECT
constexpr int kDirectFlag = O_DIRECT;
#else
constexpr int kDirectFlag = 0;
#endif

SysDataFile* OpenData(const char* path, int flags, bool direct, uint32_t* error,
                      SysWaiting waiting = nullptr, void* context = nullptr) {
  if (direct && kDirectFlag == 0) {
    *error = kErrorInvalidParameter;  // the system has no way around its cache
    return nullptr;
  }
  bool gave_up = false;
  int fd = SysOpenForWriting(path, flags | O_CLOEXEC | (direct ? kDirectFlag : 0), 0666, waiting,
                             context, &gave_up);
  if (gave_up) {
    *error = 0;
    return nullptr;
  }
  if (fd < 0) {
    *error = SysFileOpenError(path);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    *error = kErrorAccessDenied;  // a folder is no file to read, as on Windows
    return nullptr;
  }
  return new SysDataFile{fd, direct, path};
}

uint32_t LastError(const SysDataFile* file) { return SysFileOpenError(file->path.c_str()); }

}  // namespace

SysDataFile* SysCreateDataFile(const char* path, bool direct, uint32_t* error, SysWaiting waiting,
                               void* context) {
  return OpenData(path, O_WRONLY | O_CREAT | O_TRUNC, direct, error, waiting, context);
}

SysDataFile* SysOpenDataFile(const char* path, bool direct, uint32_t* error) {
  return OpenData(path, O_RDONLY, direct, error);
}

bool SysWriteData(SysDataFile* file, const void* bytes, size_t size, size_t* written,
                  uint32_t* error) {
  *written = 0;
  if (file->direct && size % kSysDirectBlock != 0) {
    int flags = fcntl(file->fd, F_GETFL);
    if (flags < 0 || fcntl(file->fd, F_SETFL, flags & ~kDirectFlag) != 0) {
      *error = LastError(file);
      return false;
    }
    file->direct = false;
  }
  const char* at = (const char*)bytes;
  while (*written < size) {
    ssize_t put = write(file->fd, at + *written, size - *written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing without an error has no room left.
      if (put == 0) errno = ENOSPC;
      *error = LastError(file);
      return false;
    }
    *written += (size_t)put;
  }
  return true;
}

bool SysReadData(SysDataFile* file, void* bytes, size_t size, size_t* got, uint32_t* error) {
  *got = 0;
  char* at = (char*)bytes;
  while (*got < size) {
    ssize_t read_now = read(file->fd, at + *got, size - *got);
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now < 0) {
      *error = LastError(file);
      return false;
    }
    if (read_now == 0) break;
    *got += (size_t)read_now;
    // Past a short direct read the position is no block's: the file ends.
    if (file->direct && *got % kSysDirectBlock != 0) break;
  }
  return true;
}

bool SysRewindData(SysDataFile* file, uint32_t* error) {
  if (lseek(file->fd, 0, SEEK_SET) == 0) return true;
  *error = LastError(file);
  return false;
}

bool SysTruncateData(SysDataFile* file, uint64_t size, uint32_t* error) {
  if (ftruncate(file->fd, (off_t)size) == 0 && lseek(file->fd, (off_t)size, SEEK_SET) >= 0)
    return true;
  *error = LastError(file);
  return false;
}

void SysCloseData(SysDataFile* file) {
  if (!file) return;
  close(file->fd);
  delete file;
}
