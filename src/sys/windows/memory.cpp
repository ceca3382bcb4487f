/*
 * Reports the page size and pairs aligned allocation with its own release, which free cannot
 * replace.
 */
#include <malloc.h>

#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

uint32_t SysPageSize(void) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* SysAlignedAlloc(size_t size, size_t alignment) {
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, 12 & 11 is 8.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  return _aligned_malloc(size, alignment);
}

void SysAlignedFree(void* block) { _aligned_free(block); }
