// The command line:
//   <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]
#ifndef KDMA_CLI_COMMAND_LINE_H
#define KDMA_CLI_COMMAND_LINE_H

#include <cstddef>

#include "tools/kdma_rw/run_options.h"

// Fills `options` (fresh defaults) from the arguments; argv[0] names the
// program in the usage text. In write mode the DATA operands become the
// transfer buffer. Returns 1 when the run may go on, 0 after the usage text
// (or an error line) has been printed.
int ParseCommandLine(int argc, char** argv, RunOptions* options);

// The warnings of an option argument longer than its two characters, which
// the parser reads by its second letter (-length as -l, /verify as -v):
// printed once for each such argument, on standard error, as the option is
// read; the run goes on as the letter says.
inline constexpr char kMsgWordOption[] = "Warning: %s is read as -%c\n";
inline constexpr char kMsgVerifySpelling[] =
    "Warning: %s is read as -v (verbose); the loopback check is --verify\n";

// Both, for the fuzz targets' line checker (standard error).
extern const char* const kCommandLineWarnings[];
extern const size_t kCommandLineWarningCount;

#endif
