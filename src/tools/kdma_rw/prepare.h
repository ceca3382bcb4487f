#ifndef KDMA_TRANSFER_PREPARE_H
#define KDMA_TRANSFER_PREPARE_H

#include "core/backend.h"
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
PrepareResult PrepareTransferBuffer(const Backend& backend, RunOptions* options);

#endif
