// Number conversions of the command line. None reports an error: text that
// is not a number yields 0, and conversion stops at the first character that
// is not a digit.
#ifndef KDMA_CLI_NUMBERS_H
#define KDMA_CLI_NUMBERS_H

#include <cstdint>

// Automatic base: leading white space, an optional sign (a minus negates
// modulo the width), 0x/0X for hex, a leading 0 for octal, else decimal.
// A magnitude too large for the width saturates, whatever the sign.
uint64_t ParseUnsigned64(const char* text);
uint32_t ParseUnsigned32(const char* text);

// Decimal, optional sign, saturating at the signed 32-bit limits.
int32_t ParseDecimal32(const char* text);

// Whether the conversion above reads `text` as it stands: digits of its
// base to the end (a digit at least, after the white space and the sign),
// and a magnitude the width holds. False means the number is something
// else than the text says (1M is 1, 0xZZ is 0, 0x100000000 is 4294967295).
bool ReadsAsWritten64(const char* text);
bool ReadsAsWritten32(const char* text);
bool ReadsAsWrittenDecimal32(const char* text);

// Text such as 1M, 64k, 4KiB or 1.5G: digits and a unit of size, which the
// conversions do not take.
bool LooksLikeUnit(const char* text);

#endif
