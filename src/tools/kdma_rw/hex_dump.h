// The hex-dump text: one line per 16 bytes,
//   "0x%04llX:  " address, "%02x " per byte padded to 48 characters,
//   four spaces, the printable bytes (others as '.') padded to 16, "\n".
#ifndef KDMA_OUTPUT_HEX_DUMP_H
#define KDMA_OUTPUT_HEX_DUMP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Longest line: "0x", 16 address digits, ":  ", 48, 4, 16 and the newline.
constexpr size_t kMaxHexDumpLine = 2 + 16 + 3 + 48 + 4 + 16 + 1;

// Formats one line of n (1 to 16) bytes at `address` into `line`, which
// must hold kMaxHexDumpLine + 4 characters; returns the line's length.
size_t FormatHexDumpLine(char* line, uint64_t address, const uint8_t* bytes, unsigned n);

// Writes the dump of `count` bytes, addresses from `base_address`, to
// `stream` in large blocks; the text is never held whole in memory.
// Returns false if the stream reported a write error.
bool WriteHexDump(FILE* stream, uint64_t base_address, const uint8_t* bytes, uint64_t count);

#endif
