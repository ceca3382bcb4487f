// The loopback pattern: byte i of a stream is i mod 256, counted from the
// stream's first byte. What kdma_perf writes to be checked, what the
// simulated card's c2h channels return, and what the loopback check
// expects: one definition, so that the three cannot drift apart.
#ifndef KDMA_CORE_LOOPBACK_PATTERN_H
#define KDMA_CORE_LOOPBACK_PATTERN_H

#include <cstddef>
#include <cstdint>

inline uint8_t LoopbackPatternByte(uint64_t offset) { return (uint8_t)offset; }

// `count` bytes of the pattern from stream offset `start`.
inline void FillLoopbackPattern(uint8_t* bytes, size_t count, uint64_t start) {
  for (size_t i = 0; i < count; i++) bytes[i] = LoopbackPatternByte(start + i);
}

#endif
