#include "report/units.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string FormatByteSize(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  char text[32];
  if (bytes < 1024) {
    snprintf(text, sizeof text, "%llu B", (unsigned long long)bytes);
    return text;
  }
  unsigned unit = 0;
  uint64_t whole = bytes;
  while (whole >= 1024 && unit < 6) {
    whole >>= 10;
    unit++;
  }
  uint64_t unit_bytes = 1ull << (10 * unit);
  if (bytes % unit_bytes == 0) {
    snprintf(text, sizeof text, "%llu %s", (unsigned long long)whole, kUnits[unit]);
    return text;
  }
  double value = (double)bytes / (double)unit_bytes;
  // 1023.7 KiB would read "1024 KiB": one unit up it is "1 MiB".
  if (value >= 1023.5 && unit < 6) {
    // The quotient is at least 1023.5 / 1024 = 0.9995, which two decimals round to 1.00, so
    // 1048575 bytes reads "1 MiB".
    value /= 1024;
    unit++;
  }
  int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
  snprintf(text, sizeof text, "%.*f", decimals, value);
  if (decimals > 0) {
    // The point stops the stripping of zeros: 10239 bytes prints as "10.00" and ends as "10", not
    // "1".
    size_t end = strlen(text);
    while (text[end - 1] == '0') end--;
    if (text[end - 1] == '.') end--;
    text[end] = '\0';
  }
  size_t length = strlen(text);
  snprintf(text + length, sizeof text - length, " %s", kUnits[unit]);
  return text;
}

double RateMBps(uint64_t bytes, double seconds) {
  if (bytes == 0) return 0;
  // A comparison with NaN is false, so this order of operands sends NaN to the floor.
  double elapsed = seconds > kShortestElapsedSeconds ? seconds : kShortestElapsedSeconds;
  return (double)bytes / elapsed / 1e6;
}

bool ParseDurationWithUnit(const std::string& text, double* seconds) {
  struct Unit {
    const char* name;
    double seconds;
  };
  // Each whole number of a unit is exact: us and ms divide, so 500ms is
  // 0.5 (a unit below a second is its divisor, negated).
  static const Unit kUnits[] = {{"us", -1e6}, {"ms", -1e3}, {"s", 1},
                                {"m", 60},    {"h", 3600},  {"d", 86400}};
  // Only a decimal number: strtod would take "0x1d" as hex, and "inf" or
  // "nan" as numbers.
  size_t digits = text.find_first_not_of("0123456789.eE+-");
  if (digits == 0 || digits == std::string::npos) return false;
  const std::string number = text.substr(0, digits), unit = text.substr(digits);
  char* end = nullptr;
  double value = strtod(number.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return false;
  for (const Unit& known : kUnits) {
    if (unit != known.name) continue;
    *seconds = known.seconds < 0 ? value / -known.seconds : value * known.seconds;
    return std::isfinite(*seconds);
  }
  return false;
}
