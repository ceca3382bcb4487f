// The command line:
//   <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]
#ifndef KDMA_CLI_COMMAND_LINE_H
#define KDMA_CLI_COMMAND_LINE_H

#include "tools/kdma_rw/run_options.h"

// Fills `options` (fresh defaults) from the arguments; argv[0] names the
// program in the usage text. In write mode the DATA operands become the
// transfer buffer. Returns 1 when the run may go on, 0 after the usage text
// (or an error line) has been printed.
int ParseCommandLine(int argc, char** argv, RunOptions* options);

#endif
