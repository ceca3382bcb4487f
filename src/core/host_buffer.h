// Host-side buffers handed to the driver: aligned heap blocks, by default to
// the page size.
#ifndef KDMA_TRANSFER_HOST_BUFFER_H
#define KDMA_TRANSFER_HOST_BUFFER_H

#include <cstdint>

#include "core/backend.h"

// A buffer of HostBufferSize(size) bytes aligned to
// HostBufferAlignment(alignment) for the card `backend` reaches (null: the
// system's limits alone); contents not initialised. Returns nullptr with
// *error when the allocation fails, above the backend's limit too (8), or
// the alignment is not a power of two (87; it is never passed on).
uint8_t* AllocHostBuffer(const Backend* backend, uint64_t size, uint64_t alignment,
                         uint32_t* error);

// What AllocHostBuffer asks for: 4 bytes for a size of 0, and the page
// size for an alignment of 0.
uint64_t HostBufferSize(uint64_t size);
uint64_t HostBufferAlignment(uint64_t alignment);

void FreeHostBuffer(uint8_t* buffer);

bool IsPowerOfTwo(uint64_t value);

#endif
