// Our own conversions rather than strtoul and atoi: their widths and
// overflow rules differ between platforms (long is 32 bits on Windows), and
// these must give the same numbers everywhere.
#include "tools/kdma_rw/numbers.h"

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Skips white space and the sign; returns the rest and sets *negative.
const char* SkipSpaceAndSign(const char* text, bool* negative) {
  while (IsSpace(*text)) text++;
  *negative = false;
  if (*text == '+' || *text == '-') {
    *negative = *text == '-';
    text++;
  }
  return text;
}

// Reads the digits in the automatic base; sets *overflow when the magnitude
// exceeds `max`.
uint64_t AutoBaseMagnitude(const char* text, uint64_t max, bool* overflow) {
  *overflow = false;
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) < 16) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  for (int digit; (digit = DigitValue(*text)) < (int)base; text++) {
    if (value > (max - (uint64_t)digit) / base) {
      *overflow = true;
      return max;
    }
    value = value * base + (uint64_t)digit;
  }
  return value;
}

uint64_t ParseUnsignedWidth(const char* text, uint64_t max) {
  bool negative;
  text = SkipSpaceAndSign(text, &negative);
  bool overflow;
  uint64_t magnitude = AutoBaseMagnitude(text, max, &overflow);
  if (overflow) return max;
  return negative ? (0 - magnitude) & max : magnitude;
}

}  // namespace

uint64_t ParseUnsigned64(const char* text) { return ParseUnsignedWidth(text, UINT64_MAX); }

uint32_t ParseUnsigned32(const char* text) {
  return (uint32_t)ParseUnsignedWidth(text, UINT32_MAX);
}

int32_t ParseDecimal32(const char* text) {
  bool negative;
  text = SkipSpaceAndSign(text, &negative);
  // The magnitude may reach 2^31 for the negative limit.
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    value = value * 10 + (uint64_t)(*text - '0');
    if (value > limit) {
      value = limit;
      break;
    }
  }
  return negative ? (int32_t)(0 - (int64_t)value) : (int32_t)value;
}
