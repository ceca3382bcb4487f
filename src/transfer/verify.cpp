// The check compares whole blocks against one prepared block of the
// pattern, which stays in the first-level cache: a passing buffer is read
// once at memory speed. Only a block that differs is walked byte by byte.
#include "verify.h"

#include <cstring>

#include "../output/console.h"

namespace {

constexpr size_t kBlock = 4096;  // a multiple of 256: every block starts at 0

struct PatternBlock {
  alignas(64) uint8_t bytes[kBlock];
  PatternBlock() {
    for (size_t i = 0; i < kBlock; i++) bytes[i] = (uint8_t)i;
  }
};

const PatternBlock pattern;

uint64_t CountInBlock(const uint8_t* bytes, size_t n, uint64_t base, bool* seen_first,
                      PatternMismatch* first) {
  uint64_t mismatches = 0;
  for (size_t i = 0; i < n; i++) {
    if (bytes[i] == pattern.bytes[i]) continue;
    if (!*seen_first) {
      *seen_first = true;
      first->offset = base + i;
      first->expected = pattern.bytes[i];
      first->received = bytes[i];
    }
    mismatches++;
  }
  return mismatches;
}

}  // namespace

uint64_t CountPatternMismatches(const uint8_t* bytes, uint64_t count, PatternMismatch* first) {
  uint64_t mismatches = 0;
  bool seen_first = false;
  for (uint64_t offset = 0; offset < count; offset += kBlock) {
    size_t n = count - offset < kBlock ? (size_t)(count - offset) : kBlock;
    if (memcmp(bytes + offset, pattern.bytes, n) == 0) continue;
    mismatches += CountInBlock(bytes + offset, n, offset, &seen_first, first);
  }
  return mismatches;
}

uint64_t VerifyLoopbackPattern(const uint8_t* bytes, uint32_t count, bool single_round,
                               PatternMismatch* first) {
  uint64_t mismatches = CountPatternMismatches(bytes, count, first);
  if (mismatches == 0) {
    if (single_round) Print("VERIFY: PASS (%u bytes checked)\n", count);
  } else {
    Print("VERIFY: FAIL (%llu mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x)\n",
          (unsigned long long)mismatches, (unsigned long long)first->offset, first->expected,
          first->received);
  }
  return mismatches;
}
