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

#endif
