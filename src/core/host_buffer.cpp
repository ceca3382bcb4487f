/*
 * Allocates and frees aligned host memory: a zero size or alignment is replaced by its default
 * before the checks, and only then reaches the system allocator.
 */
#include "core/host_buffer.h"

#include "sys/errors.h"
#include "sys/sys.h"

// Subtracting 1 clears the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8.
bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint64_t HostBufferSize(uint64_t size) { return size == 0 ? 4 : size; }

uint64_t HostBufferAlignment(uint64_t alignment) {
  return alignment != 0 ? alignment : SysPageSize();
}

uint8_t* AllocHostBuffer(const Backend* backend, uint64_t size, uint64_t alignment,
                         uint32_t* error) {
  size = HostBufferSize(size);
  alignment = HostBufferAlignment(alignment);
  if (!IsPowerOfTwo(alignment)) {
    *error = kErrorInvalidParameter;
    return nullptr;
  }
  *error = kErrorNotEnoughMemory;
  // Where size_t is 32 bits, the casts below would cut a larger size down to a small block.
  if (size > (uint64_t)SIZE_MAX || alignment > (uint64_t)SIZE_MAX) return nullptr;
  if (backend && backend->host_buffer_limit && size > backend->host_buffer_limit()) return nullptr;
  auto* block = (uint8_t*)SysAlignedAlloc((size_t)size, (size_t)alignment);
  if (block) *error = 0;
  return block;
}

void FreeHostBuffer(uint8_t* buffer) {
  if (buffer) SysAlignedFree(buffer);
}
