// The dump is formatted with lookup tables into a block buffer and written
// a block at a time: a large read's dump runs at memory speed, with no
// printf per byte and no text held beyond one block.
#include "hex_dump.h"

#include <cstring>

namespace {

struct Tables {
  // "xx " for each byte value; the fourth character is scratch, so that a
  // byte's text can be stored with one 4-byte copy.
  char hex[256][4];
  char text[256];
  Tables() {
    static const char digits[] = "0123456789abcdef";
    for (int b = 0; b < 256; b++) {
      hex[b][0] = digits[b >> 4];
      hex[b][1] = digits[b & 15];
      hex[b][2] = ' ';
      hex[b][3] = ' ';
      text[b] = (b >= 0x20 && b <= 0x7E) ? (char)b : '.';
    }
  }
};

const Tables tables;

constexpr size_t kBlockSize = 1 << 16;

}  // namespace

size_t FormatHexDumpLine(char* line, uint64_t address, const uint8_t* bytes, unsigned n) {
  static const char upper[] = "0123456789ABCDEF";
  char* p = line;
  *p++ = '0';
  *p++ = 'x';
  int digits = 4;
  while (digits < 16 && (address >> (4 * digits)) != 0) digits++;
  for (int i = digits - 1; i >= 0; i--) *p++ = upper[(address >> (4 * i)) & 15];
  memcpy(p, ":  ", 3);
  p += 3;

  for (unsigned i = 0; i < n; i++) memcpy(p + 3 * i, tables.hex[bytes[i]], 4);
  // The hex area is 48 characters, then the four-space separator: the
  // fillers and the separator are one run of spaces.
  memset(p + 3 * n, ' ', 3 * (16 - n) + 4);
  p += 48 + 4;

  for (unsigned i = 0; i < n; i++) p[i] = tables.text[bytes[i]];
  memset(p + n, ' ', 16 - n);
  p += 16;
  *p++ = '\n';
  return (size_t)(p - line);
}

bool WriteHexDump(FILE* stream, uint64_t base_address, const uint8_t* bytes, uint64_t count) {
  char block[kBlockSize];
  size_t used = 0;
  bool ok = true;
  for (uint64_t offset = 0; offset < count; offset += 16) {
    if (kBlockSize - used < kMaxHexDumpLine + 4) {
      if (fwrite(block, 1, used, stream) != used) ok = false;
      used = 0;
    }
    uint64_t left = count - offset;
    unsigned n = left < 16 ? (unsigned)left : 16u;
    used += FormatHexDumpLine(block + used, base_address + offset, bytes + offset, n);
  }
  if (used && fwrite(block, 1, used, stream) != used) ok = false;
  return ok;
}
