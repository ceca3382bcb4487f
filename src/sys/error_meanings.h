// What an error number means, in a few words of ours: the same text on
// every system and in every program, so that a user who meets error 32 on
// Windows and on Linux reads one explanation. The numbers are Win32's, as
// every layer reports them (sys/errors.h).
#ifndef KDMA_SYS_ERROR_MEANINGS_H
#define KDMA_SYS_ERROR_MEANINGS_H

#include <cstddef>
#include <cstdint>

// The meaning of `error`, or null for a number the table does not hold.
const char* ErrorMeaning(uint32_t error);

// The meaning of `error` when it is one the users of a card meet (a node
// missing or open elsewhere, a cancelled request, a device gone): the
// numbers the programs explain wherever they print one. Null for another.
const char* CommonErrorMeaning(uint32_t error);

struct ErrorMeaningEntry {
  uint32_t error;
  bool common;  // explained wherever the programs print it
  const char* text;
};
extern const ErrorMeaningEntry kErrorMeanings[];
extern const size_t kErrorMeaningCount;

#endif
