#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

int64_t SysCounter(void) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t SysCounterFrequency(void) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// The performance counter is the processor's own where it can be, already.
void SysPreferProcessorCounter(void) {}
