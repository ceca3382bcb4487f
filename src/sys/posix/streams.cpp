// Standard output's mode and 64-bit stream positions. POSIX streams never
// translate line ends, so binary mode changes nothing here.
#include <sys/types.h>

#include <cstdio>

#include "sys/sys.h"

int SysBinaryStdout(void) { return -1; }

void SysRestoreStdout(int mode) { (void)mode; }

int SysSeek(FILE* stream, int64_t offset, int origin) {
  return fseeko(stream, (off_t)offset, origin);
}

int64_t SysTell(FILE* stream) { return (int64_t)ftello(stream); }
