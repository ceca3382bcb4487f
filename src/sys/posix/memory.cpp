// Aligned blocks and the page size on POSIX systems.
#include <unistd.h>

#include <cstdlib>

#include "sys/sys.h"

uint32_t SysPageSize(void) {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? (uint32_t)page : 4096u;
}

void* SysAlignedAlloc(size_t size, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // posix_memalign wants a multiple of the pointer size; a larger power of
  // two still honours the smaller alignment.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size ? size : 1) != 0) return nullptr;
  return block;
}

void SysAlignedFree(void* block) { free(block); }
