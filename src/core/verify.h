// The loopback check: a card-to-host round in loopback delivers byte i =
// i mod 256, counted from the round's first byte, or, from a card that
// continues its pattern, from the first byte read since the node opened.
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

// The same against the pattern begun at stream offset `start`: the range's
// first byte is expected to be start mod 256. Offsets stay the range's.
uint64_t CountPatternMismatchesFrom(const uint8_t* bytes, uint64_t count, uint64_t start,
                                    PatternMismatch* first);

// For a range that failed the check: whether it is the pattern all the
// same, begun at another byte than `expected_start` (a card that continues
// its pattern where the check restarts it, or the other way round), and
// that byte in *begun_at. A single byte tells nothing: false.
bool PatternBegunElsewhere(const uint8_t* bytes, uint64_t count, uint8_t expected_start,
                           uint8_t* begun_at);

#endif
