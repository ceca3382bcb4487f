// Host-side buffers handed to the driver: aligned heap blocks, by default to
// the page size.
#ifndef KDMA_TRANSFER_HOST_BUFFER_H
#define KDMA_TRANSFER_HOST_BUFFER_H

#include <cstdint>

// A buffer of `size` bytes (4 when size is 0) aligned to `alignment` (the
// page size when 0); contents not initialised. Prints the verbose
// allocation line first. Returns nullptr when the allocation fails or the
// alignment is not a power of two (which is never passed on).
uint8_t* AllocHostBuffer(uint64_t size, uint64_t alignment);

void FreeHostBuffer(uint8_t* buffer);

bool IsPowerOfTwo(uint64_t value);

#endif
