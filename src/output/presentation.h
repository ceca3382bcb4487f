// Presentation of transferred data: a hex dump or raw bytes, on standard
// output or, for reads with -f, in the named file (opened "wb" for the one
// presentation). Each returns false when the data did not reach its
// destination: the file could not be opened or the write failed.
#ifndef KDMA_OUTPUT_PRESENTATION_H
#define KDMA_OUTPUT_PRESENTATION_H

#include <cstdint>

// The first `count` bytes of the transfer buffer after a single read round:
// raw with -b, else a hex dump from the run's address.
bool PresentReceivedData(uint32_t count);

bool DumpBytes(uint64_t base_address, const uint8_t* bytes, uint64_t count);

bool WriteRawBytes(const uint8_t* bytes, uint64_t count);

#endif
