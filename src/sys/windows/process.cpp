#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

void SysEndProcess(int status) { ExitProcess((UINT)status); }
