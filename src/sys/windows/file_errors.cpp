// The C library keeps the system's own error of a failed open beside the
// errno it derives from it: that number is already Win32's.
#include <stdlib.h>

#include "sys/errors.h"
#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

uint32_t SysFileOpenError(const char* path) {
  (void)path;
  unsigned long error = _doserrno;
  if (error == 0) error = GetLastError();
  return error != 0 ? (uint32_t)error : kErrorGenFailure;
}
