#ifndef KDMA_CLI_USAGE_H
#define KDMA_CLI_USAGE_H

#include <cstddef>

#include "tools/kdma_rw/console.h"

// The usage text on the console's status stream, naming `program_name`.
void PrintUsage(const Console& console, const char* program_name);

// Its lines as they are printed: the first kUsageNamedLineCount follow the
// program name, the others stand alone.
extern const char* const kUsageLines[];
extern const size_t kUsageLineCount;
constexpr size_t kUsageNamedLineCount = 2;

#endif
