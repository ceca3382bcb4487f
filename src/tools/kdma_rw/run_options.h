// The run settings: one record for the whole run, made by the run driver,
// filled by the command-line parser and handed to every phase.
#ifndef KDMA_TRANSFER_RUN_OPTIONS_H
#define KDMA_TRANSFER_RUN_OPTIONS_H

#include <cstdint>

#include "core/backend.h"
#include "core/driver_contract.h"

struct RunOptions {
  int verbose = 0;            // -v: VerbosePrint prints
  char* devnode = nullptr;    // heap copy of the node name
  char* file_name = nullptr;  // -f: heap copy; input (write) or output (read)
  uint8_t* data = nullptr;    // aligned transfer buffer (AllocHostBuffer)
  uint64_t address = 0;       // target offset; first address of hex dumps
  uint32_t length = 0;        // transfer length; 0 = not given yet
  Direction direction = kDirectionRead;
  uint64_t alignment = 0;                // -a: host buffer alignment; 0 = page size
  int binary = 0;                        // -b: raw output of received data
  int eop_flush = 0;                     // -e: open a read node in end-of-packet mode
  int verify = 0;                        // --verify: check the loopback pattern
  int32_t repeat = 1;                    // -n: rounds, at least 1 (the parser sees to it)
  int32_t cpu = -1;                      // -P: processor to pin to; negative = no pinning
  int64_t device = -1;                   // -d: device to use, from 0; negative = the last found
  int32_t timeout_ms = 0;                // -t: limit of each driver request; 0 or less = none
  const char* program_name = "kdma_rw";  // argv[0], for the usage text
  const Backend* backend = nullptr;      // the card the buffers are for; null: no card's limits
};

// Frees what the record owns (devnode, file_name, data) and puts it back to
// its defaults.
void ReleaseRunOptions(RunOptions* options);

#endif
