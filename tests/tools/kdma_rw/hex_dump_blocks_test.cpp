// The dump as WriteHexDump writes it, block after block, against the line
// layout printed the plain way, one printf per piece: the fast path for full
// lines, the address widening and wrapping, and the last short line must
// give the very same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/transcript.h"
#include "tools/kdma_rw/hex_dump.h"

namespace {

std::string PlainDump(uint64_t base, const std::vector<uint8_t>& bytes) {
  return ReferenceDump(base, std::string(bytes.begin(), bytes.end()));
}

std::string WrittenDump(uint64_t base, const std::vector<uint8_t>& bytes) {
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_TRUE(WriteHexDump(file, base, bytes.data(), bytes.size()));
  std::string text((size_t)ftell(file), '\0');
  rewind(file);
  EXPECT_EQ(fread(&text[0], 1, text.size(), file), text.size());
  fclose(file);
  return text;
}

// Every byte value first, then a spread of values.
std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; i++) bytes[i] = i < 256 ? (uint8_t)i : (uint8_t)(i * 167 + i / 7);
  return bytes;
}

TEST(HexDumpBlocks, SameBytesAsTheLineLayout) {
  const struct {
    uint64_t base;
    size_t count;
  } cases[] = {
      {0, 0},
      {0, 4},
      {0x1000, 16},
      {0, 17},
      {0, 256},
      {0xFFF0, 32},                 // 77 then 78 characters
      {0xFFF3, 41},                 // unaligned base across the widening
      {0xFFFF0, 48},                // five digits to six
      {0x99990, 96},                // a 9 carried into A
      {0x123456789ABCDE0, 50},      // many digits
      {0xFFFFFFFFFFFFFFE0ull, 64},  // past the largest address, round to 0
      {0, (1u << 20) + 7},          // many blocks and a short last line
      {0xFFFFFFFFFFFF8000ull, 65536},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = Bytes(c.count);
    EXPECT_EQ(WrittenDump(c.base, bytes), PlainDump(c.base, bytes))
        << "base 0x" << std::hex << c.base << std::dec << ", " << c.count << " bytes";
  }
}

}  // namespace
