#include "report/units.h"

#include <cstdio>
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
    value /= 1024;
    unit++;
  }
  int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
  snprintf(text, sizeof text, "%.*f", decimals, value);
  if (decimals > 0) {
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
  double elapsed = seconds > kShortestElapsedSeconds ? seconds : kShortestElapsedSeconds;
  return (double)bytes / elapsed / 1e6;
}
