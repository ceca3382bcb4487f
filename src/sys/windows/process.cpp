#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

void SysEndProcess(int status) { ExitProcess((UINT)status); }

uint32_t SysProcessId(void) { return (uint32_t)GetCurrentProcessId(); }

// A handle costs no shared count per call on Windows.
void SysOwnDescriptorTable(void) {}
