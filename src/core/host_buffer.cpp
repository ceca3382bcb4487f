#include "core/host_buffer.h"

#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"
#include "sys/win32.h"

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint8_t* AllocHostBuffer(uint64_t size, uint64_t alignment) {
  if (size == 0) size = 4;
  if (alignment == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    alignment = info.dwPageSize;
  }
  VerbosePrint(kMsgAllocating, (unsigned long long)size, (unsigned long long)alignment);
  if (!IsPowerOfTwo(alignment)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (size > (uint64_t)SIZE_MAX || alignment > (uint64_t)SIZE_MAX) return nullptr;
  return (uint8_t*)_aligned_malloc((size_t)size, (size_t)alignment);
}

void FreeHostBuffer(uint8_t* buffer) {
  if (buffer) _aligned_free(buffer);
}
