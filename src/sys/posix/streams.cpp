// The C runtime's stream-mode and 64-bit positioning calls. POSIX streams
// never translate line ends, so switching modes changes nothing here.
#include <sys/types.h>

#include <cstdio>

#include "sys/win32.h"

int _fileno(FILE* stream) { return fileno(stream); }

int _setmode(int fd, int mode) {
  (void)mode;
  return fd < 0 ? -1 : _O_TEXT;
}

int _fseeki64(FILE* stream, int64_t offset, int origin) {
  return fseeko(stream, (off_t)offset, origin);
}

int64_t _ftelli64(FILE* stream) { return (int64_t)ftello(stream); }
