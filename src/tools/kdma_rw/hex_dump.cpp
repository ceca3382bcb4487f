// The dump is formatted with lookup tables into a block buffer and written
// a block at a time: a large read's dump runs at memory speed, with no
// printf per byte and no text held beyond one block. Full lines, nearly all
// of a large dump, take a path of fixed size whose text area is made eight
// bytes at a time.
#include "tools/kdma_rw/hex_dump.h"

#include <cstring>

namespace {

struct Tables {
  // "xx " for each byte value; the fourth character is scratch, so that a
  // byte's text can be stored with one 4-byte copy.
  char hex[256][4];
  char text[256];
  char upper[256][2];  // the address digits, "XX" for each byte value
  Tables() {
    static const char digits[] = "0123456789abcdef";
    static const char upper_digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; b++) {
      upper[b][0] = upper_digits[b >> 4];
      upper[b][1] = upper_digits[b & 15];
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

constexpr uint64_t kOnes = 0x0101010101010101ull;

// Eight bytes of the text area at once: each byte stays when it is 0x20 to
// 0x7E and becomes '.' otherwise. Every step works inside a byte, so the
// result does not depend on the byte order of the machine.
uint64_t TextOf8(uint64_t bytes) {
  uint64_t low7 = bytes & (0x7F * kOnes);
  // High bit of a byte set: low7 >= 0x20, low7 == 0x7F, byte >= 0x80.
  uint64_t at_least_space = low7 + 0x60 * kOnes;
  uint64_t is_delete = low7 + 0x01 * kOnes;
  uint64_t printable = at_least_space & ~is_delete & ~bytes & (0x80 * kOnes);
  uint64_t keep = (printable >> 7) * 0xFF;
  return (bytes & keep) | ('.' * kOnes & ~keep);
}

int AddressDigits(uint64_t address) {
  int digits = 4;
  while (digits < 16 && (address >> (4 * digits)) != 0) digits++;
  return digits;
}

// "0x", at least four upper-case digits and ":  "; returns the length.
// The digits go two at a time, from the last.
size_t FormatAddress(char* p, uint64_t address) {
  const int digits = AddressDigits(address);
  p[0] = '0';
  p[1] = 'x';
  char* end = p + 2 + digits;
  char* d = end;
  for (int left = digits; left >= 2; left -= 2) {
    d -= 2;
    memcpy(d, tables.upper[address & 0xFF], 2);
    address >>= 8;
  }
  if (digits & 1) d[-1] = tables.upper[address & 15][1];
  memcpy(end, ":  ", 3);
  return (size_t)digits + 5;
}

// One line of 16 bytes after its address piece; returns the end.
char* FormatFullLineBody(char* p, const uint8_t* bytes) {
  for (unsigned i = 0; i < 16; i++) memcpy(p + 3 * i, tables.hex[bytes[i]], 4);
  memcpy(p + 48, "    ", 4);
  uint64_t half[2];
  memcpy(half, bytes, 16);
  half[0] = TextOf8(half[0]);
  half[1] = TextOf8(half[1]);
  memcpy(p + 52, half, 16);
  p[68] = '\n';
  return p + 69;
}

}  // namespace

size_t FormatHexDumpLine(char* line, uint64_t address, const uint8_t* bytes, unsigned n) {
  char* p = line + FormatAddress(line, address);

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
    if (left >= 16) {
      char* p = block + used;
      p += FormatAddress(p, base_address + offset);
      used = (size_t)(FormatFullLineBody(p, bytes + offset) - block);
    } else {
      used +=
          FormatHexDumpLine(block + used, base_address + offset, bytes + offset, (unsigned)left);
    }
  }
  if (used && fwrite(block, 1, used, stream) != used) ok = false;
  return ok;
}
