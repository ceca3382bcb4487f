// Host-side buffers handed to the driver: aligned heap blocks, by default to
// the page size.
#ifndef KDMA_TRANSFER_HOST_BUFFER_H
#define KDMA_TRANSFER_HOST_BUFFER_H

#include <cstdint>

#include "core/backend.h"

// A buffer of `size` bytes (4 when size is 0) aligned to `alignment` (the
// page size when 0) for the card `backend` reaches (null: the system's
// limits alone); contents not initialised. Prints the verbose allocation
// line first. Returns nullptr with *error when the allocation fails, above
// the backend's limit too (8), or the alignment is not a power of two (87;
// it is never passed on).
uint8_t* AllocHostBuffer(const Backend* backend, uint64_t size, uint64_t alignment,
                         uint32_t* error);

void FreeHostBuffer(uint8_t* buffer);

bool IsPowerOfTwo(uint64_t value);

#endif
