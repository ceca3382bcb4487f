#ifndef KDMA_TRANSFER_PREPARE_H
#define KDMA_TRANSFER_PREPARE_H

#include <cstdint>

#include "core/backend.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/run_options.h"

enum PrepareResult {
  kPrepared,
  kPrepareFailed,  // the reason has been printed
  kNoWriteData,    // a write with neither -f nor DATA; the no-data line has been printed
};

// Makes the transfer buffer and settles the length in `options`: a receive
// buffer for reads (4 bytes when no length was given); for writes the -f
// file's bytes or the DATA bytes. The host buffer is allocated as the
// backend allows.
PrepareResult PrepareTransferBuffer(const Console& console, const Backend& backend,
                                    RunOptions* options);

// AllocHostBuffer after the verbose line that names the size and the
// alignment it asks for.
uint8_t* AllocRunBuffer(const Console& console, const Backend* backend, uint64_t size,
                        uint64_t alignment, uint32_t* error);

#endif
