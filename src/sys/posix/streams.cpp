// Standard output's mode and 64-bit stream positions. POSIX streams never
// translate line ends, so binary mode changes nothing here.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "sys/sys.h"

int SysBinaryStdout(void) { return -1; }

void SysRestoreStdout(int mode) { (void)mode; }

FILE* SysOpenForReading(const char* path) {
  FILE* file = fopen(path, "rb");
  struct stat info;
  if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

int SysSeek(FILE* stream, int64_t offset, int origin) {
  return fseeko(stream, (off_t)offset, origin);
}

int64_t SysTell(FILE* stream) { return (int64_t)ftello(stream); }
