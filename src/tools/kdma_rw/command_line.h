// The command line:
//   <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]
#ifndef KDMA_CLI_COMMAND_LINE_H
#define KDMA_CLI_COMMAND_LINE_H

#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/run_options.h"

// Fills `options` (fresh defaults) from the arguments, printing on
// `console`; argv[0] names the program in the usage text. In write mode
// the DATA operands become the transfer buffer. An option argument longer
// than its two characters is read by its second letter, and a warning says
// so (kMsgWordOption, kMsgVerifySpelling). Returns 1 when the run may go
// on, 0 after the usage text (or an error line) has been printed.
int ParseCommandLine(const Console& console, int argc, char** argv, RunOptions* options);

#endif
