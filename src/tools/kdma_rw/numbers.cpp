// Our own conversions rather than strtoul and atoi: their widths and
// overflow rules differ between platforms (long is 32 bits on Windows), and
// these must give the same numbers everywhere.
#include "tools/kdma_rw/numbers.h"

#include <algorithm>
#include <cstring>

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
// exceeds `max`, and *end (when given) past the last digit read.
uint64_t AutoBaseMagnitude(const char* text, uint64_t max, bool* overflow,
                           const char** end = nullptr) {
  *overflow = false;
  if (end) *end = text;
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
    if (end) *end = text + 1;
  }
  return value;
}

bool AutoBaseReadsAsWritten(const char* text, uint64_t max) {
  bool negative;
  text = SkipSpaceAndSign(text, &negative);
  bool overflow;
  const char* end;
  AutoBaseMagnitude(text, max, &overflow, &end);
  return !overflow && end != text && *end == '\0';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

bool ReadsAsWritten64(const char* text) { return AutoBaseReadsAsWritten(text, UINT64_MAX); }

bool ReadsAsWritten32(const char* text) { return AutoBaseReadsAsWritten(text, UINT32_MAX); }

bool ReadsAsWrittenDecimal32(const char* text) {
  bool negative;
  const char* digits = SkipSpaceAndSign(text, &negative);
  const char* end = digits;
  while (IsDigit(*end)) end++;
  if (end == digits || *end != '\0') return false;
  int32_t value = ParseDecimal32(text);
  // Saturated: the limit read back is not the text's magnitude.
  if (value != INT32_MAX && value != INT32_MIN) return true;
  while (*digits == '0' && digits + 1 < end) digits++;
  const char* limit = negative ? "2147483648" : "2147483647";
  return end - digits == 10 && std::equal(digits, end, limit);
}

bool LooksLikeUnit(const char* text) {
  const char* p = text;
  while (IsSpace(*p)) p++;
  const char* digits = p;
  while (IsDigit(*p)) p++;
  if (p == digits) return false;
  if (*p == '.') {
    p++;
    while (IsDigit(*p)) p++;
  }
  if (*p == '\0' || !strchr("kKmMgGtT", *p)) return false;
  p++;
  if (*p == 'i') p++;
  if (*p == 'B' || *p == 'b') p++;
  return *p == '\0';
}
