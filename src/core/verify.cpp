// The check compares whole blocks against one prepared block of the
// pattern, which stays in the first-level cache: a passing buffer is read
// once at memory speed. Only a block that differs is looked into, eight
// bytes at a time.
#include "core/verify.h"

#include <cstring>

#include "core/loopback_pattern.h"

namespace {

constexpr size_t kBlock = 4096;  // a multiple of 256: every block starts at 0

// One block more than a whole block past any of the 256 starts, so that
// the pattern begun anywhere is one pointer into it.
struct PatternBlock {
  alignas(64) uint8_t bytes[kBlock + 256];
  PatternBlock() { FillLoopbackPattern(bytes, sizeof bytes, 0); }
};

const PatternBlock pattern;

constexpr uint64_t kOnes = 0x0101010101010101ull;

// How many of the 8 bytes at a and b differ, in a few word operations: the
// high bit of each byte of `nonzero` tells whether that byte of the XOR is
// nonzero, and the multiplication adds the eight bits up in its top byte.
uint64_t DifferingBytes(const uint8_t* a, const uint8_t* b) {
  uint64_t x, y;
  memcpy(&x, a, 8);
  memcpy(&y, b, 8);
  uint64_t diff = x ^ y;
  uint64_t nonzero = (((diff & (0x7F * kOnes)) + 0x7F * kOnes) | diff) & (0x80 * kOnes);
  return ((nonzero >> 7) * kOnes) >> 56;
}

// A block that differs: the first difference is looked for only until one
// is recorded, and the count runs eight bytes at a time, with no branch per
// byte.
uint64_t CountInBlock(const uint8_t* bytes, const uint8_t* expected, size_t n, uint64_t base,
                      bool* seen_first, PatternMismatch* first) {
  if (!*seen_first) {
    size_t i = 0;
    while (i < n && bytes[i] == expected[i]) i++;
    if (i < n) {
      *seen_first = true;
      first->offset = base + i;
      first->expected = expected[i];
      first->received = bytes[i];
    }
  }
  uint64_t mismatches = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) mismatches += DifferingBytes(bytes + i, expected + i);
  for (; i < n; i++) mismatches += bytes[i] != expected[i];
  return mismatches;
}

}  // namespace

uint64_t CountPatternMismatches(const uint8_t* bytes, uint64_t count, PatternMismatch* first) {
  return CountPatternMismatchesFrom(bytes, count, 0, first);
}

uint64_t CountPatternMismatchesFrom(const uint8_t* bytes, uint64_t count, uint64_t start,
                                    PatternMismatch* first) {
  // Every block begins at the same place in the pattern, as a block is a
  // whole number of its periods.
  const uint8_t* expected = pattern.bytes + (start & 0xFF);
  uint64_t mismatches = 0;
  bool seen_first = false;
  for (uint64_t offset = 0; offset < count; offset += kBlock) {
    size_t n = count - offset < kBlock ? (size_t)(count - offset) : kBlock;
    if (memcmp(bytes + offset, expected, n) == 0) continue;
    mismatches += CountInBlock(bytes + offset, expected, n, offset, &seen_first, first);
  }
  return mismatches;
}

bool PatternBegunElsewhere(const uint8_t* bytes, uint64_t count, uint8_t expected_start,
                           uint8_t* begun_at) {
  if (count < 2 || bytes[0] == expected_start) return false;
  const uint8_t* expected = pattern.bytes + bytes[0];
  for (uint64_t offset = 0; offset < count; offset += kBlock) {
    size_t n = count - offset < kBlock ? (size_t)(count - offset) : kBlock;
    if (memcmp(bytes + offset, expected, n) != 0) return false;
  }
  *begun_at = bytes[0];
  return true;
}
