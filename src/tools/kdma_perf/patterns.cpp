/*
 * Produces the test patterns for a region, a complement to pre-fill the receive buffer with, and a
 * byte-by-byte comparison. A pattern depends only on its kind, offset, pass and seed, so the
 * expected bytes can be generated again at any time instead of being stored. Words are laid down
 * byte by byte, which gives the same memory image on a host of either byte order.
 */
#include "tools/kdma_perf/patterns.h"

#include <cstring>

namespace {

// Indexed by PatternKind: the order must follow the enum, and kKinds must match the number of
// names.
const char* const kNames[] = {"walking-ones", "walking-zeros", "address", "random"};
constexpr int kKinds = 4;

// Stops at the buffer's end, so a size that is no multiple of 4 ends in a partial word: with size
// 6, the second word stores only its two low bytes.
void StoreWord(uint8_t* bytes, size_t size, size_t at, uint32_t word) {
  for (size_t b = 0; b < 4 && at + b < size; b++) bytes[at + b] = (uint8_t)(word >> (8 * b));
}

// splitmix64: spreads a seed over the whole state, so that near seeds give
// unrelated streams.
uint64_t Mixed(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// xorshift64*: a full-period stream whose state is never 0.
uint64_t NextRandom(uint64_t* state) {
  uint64_t x = *state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return x * 0x2545F4914F6CDD1Dull;
}

}  // namespace

const char* PatternName(PatternKind kind) { return kNames[kind]; }

bool ParsePatterns(const std::string& text, std::vector<PatternKind>* kinds) {
  kinds->clear();
  if (text == "all") {
    for (int k = 0; k < kKinds; k++) kinds->push_back((PatternKind)k);
    return true;
  }
  size_t start = 0;
  // The <= lets an empty last item be seen: "address," looks up an empty name after the comma and
  // is refused, as is an empty text. On false, *kinds may still hold the names read before the bad
  // one; repeated names are kept.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
    int k = 0;
    while (k < kKinds && name != kNames[k]) k++;
    if (k == kKinds) return false;
    kinds->push_back((PatternKind)k);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !kinds->empty();
}

void FillPattern(PatternKind kind, uint64_t offset, uint32_t pass, uint64_t seed, uint8_t* bytes,
                 size_t size) {
  // Mixing the pass in makes each pass of the random pattern a new stream.
  uint64_t state = Mixed(seed ^ Mixed(pass));
  // Xorshift maps 0 to 0, so a zero state would yield nothing but zero words.
  if (state == 0) state = 1;
  for (size_t at = 0, k = 0; at < size; at += 4, k++) {
    uint32_t word = 0;
    switch (kind) {
      case kPatternWalkingOnes:
        // The bit wraps after 31 and each pass shifts it by one: word 31 holds bit 31 in pass 0
        // and bit 0 in pass 1.
        word = 1u << ((k + pass) % 32);
        break;
      case kPatternWalkingZeros:
        word = ~(1u << ((k + pass) % 32));
        break;
      case kPatternAddress:
        // Only the low 32 bits are kept, so words 4 GiB apart hold the same value.
        word = (uint32_t)(offset + at);
        break;
      case kPatternRandom:
        word = (uint32_t)(NextRandom(&state) >> 32);
        break;
    }
    StoreWord(bytes, size, at, word);
  }
}

void FillPoison(const uint8_t* expected, uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; i++) bytes[i] = (uint8_t)~expected[i];
}

uint64_t CompareBytes(const uint8_t* expected, const uint8_t* got, size_t size, uint64_t offset,
                      size_t keep, std::vector<ByteMismatch>* first) {
  // Cleared before the early return, so equal buffers leave no mismatches from an earlier call.
  first->clear();
  if (memcmp(expected, got, size) == 0) return 0;
  uint64_t mismatches = 0;
  for (size_t i = 0; i < size; i++) {
    if (expected[i] == got[i]) continue;
    mismatches++;
    // Only the list is capped at `keep`; the count goes on to the end, and a `keep` of 0 just
    // counts.
    if (first->size() < keep) first->push_back({offset + i, expected[i], got[i]});
  }
  return mismatches;
}

std::string DifferingBitsText(uint8_t bits) {
  std::string text;
  // From the lowest bit up: 0x25 gives "0,2,5", and 0 gives an empty text.
  for (int b = 0; b < 8; b++)
    if (bits & (1u << b)) text += (text.empty() ? "" : ",") + std::to_string(b);
  return text;
}
