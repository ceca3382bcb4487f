// The loopback check's count and first mismatch against a byte-by-byte
// count, where the block compare and the word-wise count could go wrong:
// block and word edges, a short tail, several mismatches in one word.
#include <gtest/gtest.h>

#include <vector>

#include "core/verify.h"
#include "testkit/reference.h"

namespace {

TEST(VerifyBlocks, CountAndFirstAsByteByByte) {
  const struct {
    const char* name;
    size_t count;
    std::vector<size_t> wrong;  // offsets whose byte is flipped
    size_t every;               // and every so many bytes from offset 100
  } cases[] = {
      {"passing, many blocks", (1u << 20) + 3, {}, 0},
      {"first in the second block", 3 * 4096, {4096, 8191}, 0},
      {"last byte of a short tail", 4099, {4098}, 0},
      {"several in one word", 64, {8, 9, 11, 15}, 0},
      {"one in every block", 16 * 4096 + 100, {}, 4096},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.count);
    FillPattern(bytes.data(), bytes.size());
    std::vector<size_t> wrong = c.wrong;
    for (size_t i = 100; c.every && i < c.count; i += c.every) wrong.push_back(i);
    for (size_t i : wrong) bytes[i] ^= 0x5A;

    PatternMismatch first = {7, 7, 7};
    EXPECT_EQ(CountPatternMismatches(bytes.data(), bytes.size(), &first), wrong.size()) << c.name;
    if (wrong.empty()) {
      EXPECT_EQ(first.offset, 7u) << c.name;  // left alone
    } else {
      EXPECT_EQ(first.offset, wrong[0]) << c.name;
      EXPECT_EQ(first.expected, (uint8_t)wrong[0]) << c.name;
      EXPECT_EQ(first.received, (uint8_t)(wrong[0] ^ 0x5A)) << c.name;
    }
  }
}

TEST(VerifyBlocks, EveryByteWrong) {
  std::vector<uint8_t> zeros(5000, 0);
  PatternMismatch first = {0, 0, 0};
  // Offsets 0, 256, 512, ... hold 0 in the pattern too.
  EXPECT_EQ(CountPatternMismatches(zeros.data(), zeros.size(), &first), 5000u - 20u);
  EXPECT_EQ(first.offset, 1u);
  EXPECT_EQ(first.expected, 1);
  EXPECT_EQ(first.received, 0);
}

// The pattern begun at `start`, as a continuing card delivers a transfer.
std::vector<uint8_t> PatternFrom(uint64_t start, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; i++) bytes[i] = (uint8_t)(start + i);
  return bytes;
}

TEST(VerifyBlocks, CountFromAStreamOffsetAsByteByByte) {
  const struct {
    uint64_t start;
    size_t count;
    std::vector<size_t> wrong;
  } cases[] = {
      {0x40, 3 * 4096 + 5, {}},
      {0x40, 3 * 4096 + 5, {0, 4095, 4096, 3 * 4096 + 4}},
      {0xFF, 300, {1}},
      {(1ull << 40) + 0x81, 8192, {8191}},  // only the offset mod 256 matters
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = PatternFrom(c.start, c.count);
    for (size_t i : c.wrong) bytes[i] ^= 0x5A;
    PatternMismatch first = {7, 7, 7};
    EXPECT_EQ(CountPatternMismatchesFrom(bytes.data(), bytes.size(), c.start, &first),
              c.wrong.size())
        << c.start;
    if (c.wrong.empty()) continue;
    EXPECT_EQ(first.offset, c.wrong[0]) << c.start;
    EXPECT_EQ(first.expected, (uint8_t)(c.start + c.wrong[0])) << c.start;
    EXPECT_EQ(first.received, (uint8_t)((c.start + c.wrong[0]) ^ 0x5A)) << c.start;
  }
}

TEST(VerifyBlocks, PatternBegunElsewhereOnlyWhenEveryByteFollows) {
  std::vector<uint8_t> one_off = PatternFrom(0x40, 5000);
  one_off[4999] ^= 1;  // past the first block
  std::vector<uint8_t> zeros(64, 0);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t expected_start;
    bool begun_elsewhere;
    uint8_t begun_at;
  } cases[] = {
      {"continued at 0x40", PatternFrom(0x40, 5000), 0, true, 0x40},
      {"restarted, checked as continuing", PatternFrom(0, 64), 0x80, true, 0x00},
      {"begun where expected", PatternFrom(0x40, 64), 0x40, false, 0},
      {"one byte off", one_off, 0, false, 0},
      {"all zeros", zeros, 0x40, false, 0},
      {"a single byte", PatternFrom(0x40, 1), 0, false, 0},
  };
  for (const auto& c : cases) {
    uint8_t begun_at = 0;
    EXPECT_EQ(PatternBegunElsewhere(c.bytes.data(), c.bytes.size(), c.expected_start, &begun_at),
              c.begun_elsewhere)
        << c.name;
    EXPECT_EQ(begun_at, c.begun_at) << c.name;
  }
}

}  // namespace
