// Memory test patterns as bytes on the node, the poison that no read of
// nothing can pass, and the comparison's count and first mismatches.
#include "tools/kdma_perf/patterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

uint32_t Word(const std::vector<uint8_t>& bytes, size_t k) {
  uint32_t word;
  memcpy(&word, bytes.data() + 4 * k, 4);  // little-endian hosts only run these
  return word;
}

std::vector<uint8_t> Filled(PatternKind kind, uint64_t offset, uint32_t pass, uint64_t seed,
                            size_t size) {
  std::vector<uint8_t> bytes(size);
  FillPattern(kind, offset, pass, seed, bytes.data(), size);
  return bytes;
}

TEST(Patterns, WordsOfEachPattern) {
  std::vector<uint8_t> ones = Filled(kPatternWalkingOnes, 0, 0, 1, 256);
  std::vector<uint8_t> zeros = Filled(kPatternWalkingZeros, 0, 0, 1, 256);
  std::vector<uint8_t> address = Filled(kPatternAddress, 0x1000, 0, 1, 256);
  for (size_t k = 0; k < 64; k++) {
    EXPECT_EQ(Word(ones, k), 1u << (k % 32)) << k;
    EXPECT_EQ(Word(zeros, k), ~(1u << (k % 32))) << k;
    EXPECT_EQ(Word(address, k), 0x1000u + 4 * k) << k;
  }
  // The bytes themselves: walking ones' first word is 01 00 00 00.
  EXPECT_EQ(ones[0], 0x01);
  EXPECT_EQ(ones[1], 0x00);
  EXPECT_EQ(ones[5], 0x00);
  EXPECT_EQ(ones[4], 0x02);
  // Each pass walks on by one bit.
  EXPECT_EQ(Word(Filled(kPatternWalkingOnes, 0, 3, 1, 16), 0), 1u << 3);
  // A size that is no multiple of 4 ends with the word's first bytes.
  std::vector<uint8_t> odd = Filled(kPatternAddress, 0x10203, 0, 1, 6);
  EXPECT_EQ(odd[4], 0x07);
  EXPECT_EQ(odd[5], 0x02);
}

TEST(Patterns, RandomStreamReplaysFromItsSeed) {
  std::vector<uint8_t> a = Filled(kPatternRandom, 0, 0, 42, 4096);
  EXPECT_EQ(a, Filled(kPatternRandom, 0, 0, 42, 4096));
  EXPECT_NE(a, Filled(kPatternRandom, 0, 0, 43, 4096));
  EXPECT_NE(a, Filled(kPatternRandom, 0, 1, 42, 4096));  // each pass a new stream
  std::set<uint32_t> words;
  for (size_t k = 0; k < 1024; k++) words.insert(Word(a, k));
  EXPECT_GT(words.size(), 1000u);  // not a short cycle
  // Seed 0 is a stream too.
  std::vector<uint8_t> zero = Filled(kPatternRandom, 0, 0, 0, 64);
  EXPECT_NE(zero, std::vector<uint8_t>(64, 0));
}

TEST(Patterns, NamesAndLists) {
  std::vector<PatternKind> kinds;
  ASSERT_TRUE(ParsePatterns("all", &kinds));
  ASSERT_EQ(kinds.size(), 4u);
  for (size_t k = 0; k < kinds.size(); k++) {
    std::vector<PatternKind> one;
    ASSERT_TRUE(ParsePatterns(PatternName(kinds[k]), &one));
    EXPECT_EQ(one, std::vector<PatternKind>{kinds[k]});
  }
  ASSERT_TRUE(ParsePatterns("random,address", &kinds));
  EXPECT_EQ(kinds, (std::vector<PatternKind>{kPatternRandom, kPatternAddress}));
  for (const char* bad : {"", "walking", "random,", ",random", "all,random", "Random"})
    EXPECT_FALSE(ParsePatterns(bad, &kinds)) << bad;
}

TEST(Patterns, PoisonDiffersInEveryByteAndComparisonReportsTheFirst) {
  std::vector<uint8_t> expected = Filled(kPatternRandom, 0, 0, 7, 1000);
  std::vector<uint8_t> got(1000);
  FillPoison(expected.data(), got.data(), got.size());
  std::vector<ByteMismatch> first;
  EXPECT_EQ(CompareBytes(expected.data(), got.data(), 1000, 0x4000, 8, &first), 1000u);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first[0].offset, 0x4000u);
  EXPECT_EQ(first[7].offset, 0x4007u);
  EXPECT_EQ(first[3].expected ^ first[3].got, 0xFF);

  got = expected;
  EXPECT_EQ(CompareBytes(expected.data(), got.data(), 1000, 0, 8, &first), 0u);
  EXPECT_TRUE(first.empty());
  got[10] ^= 0x10;
  got[999] = (uint8_t)~got[999];
  EXPECT_EQ(CompareBytes(expected.data(), got.data(), 1000, 0x100, 1, &first), 2u);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].offset, 0x10Au);
  EXPECT_EQ(first[0].expected ^ first[0].got, 0x10);
}

}  // namespace
