// The process heap and the C runtime's aligned heap on POSIX systems.
#include <cerrno>
#include <cstdlib>

#include "sys/posix/hooks.h"
#include "sys/win32.h"

namespace {
// Any non-null value serves: there is one heap.
int process_heap_tag;
bool fail_next_heap_alloc = false;
uint64_t aligned_alloc_limit = UINT64_MAX;
}  // namespace

void SetHeapFault(bool armed) { fail_next_heap_alloc = armed; }

void SetAlignedAllocLimit(uint64_t limit) { aligned_alloc_limit = limit; }

HANDLE GetProcessHeap(void) { return &process_heap_tag; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != &process_heap_tag || fail_next_heap_alloc) {
    fail_next_heap_alloc = false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A zero-byte request still yields a block that can be freed.
  if (bytes == 0) bytes = 1;
  void* block = (flags & HEAP_ZERO_MEMORY) ? calloc(1, bytes) : malloc(bytes);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  (void)flags;
  if (heap != &process_heap_tag) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  free(block);
  return TRUE;
}

void* _aligned_malloc(size_t size, size_t alignment) {
  // As the Windows runtime does: the alignment must be a power of two.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((uint64_t)size > aligned_alloc_limit) {
    errno = ENOMEM;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // posix_memalign wants a multiple of the pointer size; a larger power of
  // two still honours the smaller alignment.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* block = nullptr;
  int error = posix_memalign(&block, alignment, size ? size : 1);
  if (error != 0) {
    errno = error;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return block;
}

void _aligned_free(void* block) { free(block); }
