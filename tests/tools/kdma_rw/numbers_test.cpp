#include "tools/kdma_rw/numbers.h"

#include <gtest/gtest.h>

namespace {

struct UnsignedCase {
  const char* text;
  uint64_t as64;
  uint32_t as32;
};

TEST(Numbers, AutomaticBaseUnsignedConversions) {
  const UnsignedCase cases[] = {
      {"0", 0, 0},
      {"4096", 4096, 4096},
      {"0x1000", 4096, 4096},
      {"0X1f", 31, 31},
      {"010", 8, 8},  // a leading 0 is octal
      {"08", 0, 0},   // 8 is no octal digit
      {"0x", 0, 0},   // no hex digit: the 0 alone
      {"0xg", 0, 0},
      {"abc", 0, 0},  // not a number
      {"", 0, 0},
      {"  \t12", 12, 12},  // leading white space
      {"+7", 7, 7},
      {"12abc", 12, 12},               // stops at the first non-digit
      {"-1", UINT64_MAX, UINT32_MAX},  // a minus negates modulo the width
      {"-0x10", UINT64_MAX - 15, UINT32_MAX - 15},
      {"-4294967295", UINT64_MAX - 4294967294u, 1},
      {"4294967295", 4294967295u, UINT32_MAX},
      {"0x100000000", 0x100000000u, UINT32_MAX},  // saturates at the width
      {"-4294967296", UINT64_MAX - 4294967295u,
       UINT32_MAX},  // too large: saturates despite the sign
      {"18446744073709551615", UINT64_MAX, UINT32_MAX},
      {"18446744073709551616", UINT64_MAX, UINT32_MAX},
      {"-99999999999999999999", UINT64_MAX, UINT32_MAX},
      {"9223372036854775808", 9223372036854775808u, UINT32_MAX},
      {"0777777777777777777777", 9223372036854775807u, UINT32_MAX},
      {"01777777777777777777777", UINT64_MAX, UINT32_MAX},
      {"02000000000000000000000", UINT64_MAX, UINT32_MAX},
  };
  for (const UnsignedCase& c : cases) {
    EXPECT_EQ(ParseUnsigned64(c.text), c.as64) << '"' << c.text << '"';
    EXPECT_EQ(ParseUnsigned32(c.text), c.as32) << '"' << c.text << '"';
  }
}

TEST(Numbers, DecimalConversionSaturatesAtSigned32Limits) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"250", 250},
      {"-3", -3},
      {" +5", 5},
      {"x", 0},
      {"0x10", 0},  // decimal only: stops at x
      {"010", 10},  // no octal
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
      {"7up", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal32(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
