// The card's data as a check expects it, written out plainly from the
// documented formats rather than taken from the tool's code: the loopback
// pattern and the hex-dump layout.
#ifndef KDMA_TESTKIT_REFERENCE_H
#define KDMA_TESTKIT_REFERENCE_H

#include <cstdint>
#include <string>

// The loopback pattern: byte i = i mod 256.
void FillPattern(uint8_t* bytes, uint64_t count);
std::string Pattern(size_t count);

// The hex dump of `count` bytes from address `base`: per 16 bytes one line
// of "0x", the address in at least four upper-case digits, ":  ", each byte
// as "xx " and a filler "   " for each byte short of 16, four spaces, each
// byte as its character when printable and '.' otherwise, a space for each
// byte short of 16, newline.
std::string ReferenceDump(uint64_t base, const uint8_t* bytes, uint64_t count);
std::string ReferenceDump(uint64_t base, const std::string& bytes);

#endif
