// Presentation of transferred data: a hex dump or raw bytes, on standard
// output or in a named file (opened "wb" for the one presentation). Each
// returns false when the data did not reach its destination: the file
// could not be opened or the write failed.
#ifndef KDMA_OUTPUT_PRESENTATION_H
#define KDMA_OUTPUT_PRESENTATION_H

#include <cstdint>

// Where presented data goes: the file `file_name`, or standard output when
// it is null.
bool DumpBytes(const char* file_name, uint64_t base_address, const uint8_t* bytes, uint64_t count);

bool WriteRawBytes(const char* file_name, const uint8_t* bytes, uint64_t count);

// A single read's received bytes: raw when `binary`, else a hex dump with
// addresses from `address`.
bool PresentReceivedData(const char* file_name, bool binary, uint64_t address, const uint8_t* bytes,
                         uint32_t count);

#endif
