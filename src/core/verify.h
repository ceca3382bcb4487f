// The loopback check: a card-to-host round in loopback delivers byte i =
// i mod 256, counted from the round's first byte.
#ifndef KDMA_TRANSFER_VERIFY_H
#define KDMA_TRANSFER_VERIFY_H

#include <cstdint>

struct PatternMismatch {
  uint64_t offset;
  uint8_t expected;
  uint8_t received;
};

// Counts the bytes of the whole range that differ from the pattern and
// records the first in *first (left alone when there is none).
uint64_t CountPatternMismatches(const uint8_t* bytes, uint64_t count, PatternMismatch* first);

#endif
