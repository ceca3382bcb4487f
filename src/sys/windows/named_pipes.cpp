// Windows' pipes are not files of a folder: no result file is one.
#include "sys/sys.h"

bool SysMayOpenForWriting(const char* path, uint32_t* error) {
  (void)path;
  (void)error;
  return true;
}

FILE* SysOpenPipeIfRead(const char* path, bool* no_reader) {
  *no_reader = false;
  return fopen(path, "wb");
}
