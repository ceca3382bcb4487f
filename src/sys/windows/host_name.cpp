// The machine's name on Windows: its NetBIOS name, as the system shows it.
#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

bool SysHostName(char* name, size_t size) {
  DWORD length = (DWORD)size;
  if (size == 0 || !GetComputerNameA(name, &length)) return false;
  return name[0] != '\0';
}
