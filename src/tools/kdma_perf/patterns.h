// Test patterns for memory that reads back what was written, and the
// comparison that reports where it did not. Patterns are laid out in
// 32-bit little-endian words counted from the start of the tested region,
// so a region tested at one offset reads the same at any other.
#ifndef KDMA_PERF_PATTERNS_H
#define KDMA_PERF_PATTERNS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum PatternKind {
  kPatternWalkingOnes,   // word k holds 1 << ((k + pass) mod 32)
  kPatternWalkingZeros,  // the complement of walking ones
  kPatternAddress,       // each word holds its own byte offset on the node
  kPatternRandom,        // an xorshift stream from the seed (and the pass)
};

// "walking-ones", "walking-zeros", "address", "random".
const char* PatternName(PatternKind kind);

// A comma-separated list of pattern names, or "all"; false on an unknown
// name or an empty list.
bool ParsePatterns(const std::string& text, std::vector<PatternKind>* kinds);

// The `size` bytes of the pattern for a region at node offset `offset`.
void FillPattern(PatternKind kind, uint64_t offset, uint32_t pass, uint64_t seed, uint8_t* bytes,
                 size_t size);

// Fills a receive buffer with a poison unlike the expected bytes (each
// byte's complement), so that a read that transfers nothing cannot pass.
void FillPoison(const uint8_t* expected, uint8_t* bytes, size_t size);

struct ByteMismatch {
  uint64_t offset;  // on the node
  uint8_t expected;
  uint8_t got;
};

// Counts the bytes of `got` that differ from `expected` and keeps the
// first `keep` of them, offsets counted from `offset`.
uint64_t CompareBytes(const uint8_t* expected, const uint8_t* got, size_t size, uint64_t offset,
                      size_t keep, std::vector<ByteMismatch>* first);

// The numbers of the bits set in `bits` (expected XOR got), "0,2,5".
std::string DifferingBitsText(uint8_t bits);

#endif
