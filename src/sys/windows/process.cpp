#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

void SysEndProcess(int status) { ExitProcess((UINT)status); }

// A handle costs no shared count per call on Windows.
void SysOwnDescriptorTable(void) {}
