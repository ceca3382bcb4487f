#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "sys/sys.h"

// Without it the runtime would turn each LF byte of the data into CR LF.
int SysBinaryStdout(void) { return _setmode(_fileno(stdout), _O_BINARY); }

void SysRestoreStdout(int mode) {
  if (mode != -1) _setmode(_fileno(stdout), mode);
}

FILE* SysOpenForReading(const char* path) { return fopen(path, "rb"); }

int SysSeek(FILE* stream, int64_t offset, int origin) { return _fseeki64(stream, offset, origin); }

int64_t SysTell(FILE* stream) { return _ftelli64(stream); }
