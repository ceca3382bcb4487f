// Presentation of transferred data: a hex dump or raw bytes, on standard
// output or in a named file. Each returns false when the data did not reach
// its destination.
#ifndef KDMA_OUTPUT_PRESENTATION_H
#define KDMA_OUTPUT_PRESENTATION_H

#include <cstdint>
#include <cstdio>

#include "tools/kdma_rw/console.h"

// Where presented data goes: standard output, or a file opened "wb".
struct DataDestination {
  FILE* stream = nullptr;  // null: standard output
  const char* file_name = nullptr;
};

// Opens (creates or truncates) the file `file_name` as the destination,
// with the verbose line that follows the attempt; a file that cannot be
// opened is reported with the tool's wording for files. False then.
bool OpenDataFile(const Console& console, const char* file_name, DataDestination* destination);

// Writes the hex dump of `count` bytes, addresses from `base_address`, or
// the raw bytes; a file destination is closed afterwards (a write error,
// reported by name, makes the result false).
bool DumpBytes(const Console& console, DataDestination* destination, uint64_t base_address,
               const uint8_t* bytes, uint64_t count);
bool WriteRawBytes(const Console& console, DataDestination* destination, const uint8_t* bytes,
                   uint64_t count);

// A single read's received bytes: raw when `binary`, else a hex dump with
// addresses from `address`.
bool PresentReceivedData(const Console& console, DataDestination* destination, bool binary,
                         uint64_t address, const uint8_t* bytes, uint32_t count);

#endif
