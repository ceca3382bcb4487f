// The machine's name on POSIX systems.
#include <unistd.h>

#include "sys/sys.h"

bool SysHostName(char* name, size_t size) {
  if (size == 0 || gethostname(name, size) != 0) return false;
  name[size - 1] = '\0';  // a name cut at the end is not terminated
  return name[0] != '\0';
}
