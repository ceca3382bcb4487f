/*
 * Builds the expected pattern and hex dump as plain memory and text. Both Pattern and the string
 * form of ReferenceDump wrap the pointer versions, so each format is written once.
 */
#include "testkit/reference.h"

#include <cstdio>

void FillPattern(uint8_t* bytes, uint64_t count) {
  // The cast keeps the low eight bits: byte 255 is 0xff, byte 256 is 0x00 again.
  for (uint64_t i = 0; i < count; i++) bytes[i] = (uint8_t)i;
}

std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  FillPattern((uint8_t*)&bytes[0], count);
  return bytes;
}

std::string ReferenceDump(uint64_t base, const uint8_t* bytes, uint64_t count) {
  // The bytes by a digit table rather than a printf each: the fuzz targets
  // compare dumps of hundreds of kilobytes on every input.
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // 90 is the longest line, with a 16-digit address: 18 + 3 + 48 + 4 + 16 + 1.
  text.reserve((size_t)(count / 16 + 1) * 90);
  char address[32];
  for (uint64_t offset = 0; offset < count; offset += 16) {
    // For a count of 20, the second line has n = 4 and 12 fillers.
    uint64_t n = count - offset < 16 ? count - offset : 16;
    snprintf(address, sizeof address, "0x%04llX:  ", (unsigned long long)(base + offset));
    text += address;
    for (uint64_t i = 0; i < 16; i++) {
      if (i < n) {
        uint8_t b = bytes[offset + i];
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
      } else {
        text += "   ";
      }
    }
    text += "    ";
    for (uint64_t i = 0; i < 16; i++) {
      if (i >= n) {
        text += ' ';
        continue;
      }
      uint8_t b = bytes[offset + i];
      text += (b >= 0x20 && b <= 0x7E) ? (char)b : '.';
    }
    text += '\n';
  }
  return text;
}

std::string ReferenceDump(uint64_t base, const std::string& bytes) {
  return ReferenceDump(base, (const uint8_t*)bytes.data(), bytes.size());
}
