// The command lines of the throughput commands (CLI11):
//   kdma_perf sweep <NODE> [OPTIONS]
//   kdma_perf run <NODE[,NODE...]> [OPTIONS]
#ifndef KDMA_PERF_PERF_COMMAND_LINE_H
#define KDMA_PERF_PERF_COMMAND_LINE_H

#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/perf_settings.h"

// Fills *settings from argv (argv[0] is the command's name). Returns
// kPerfGoOn when there is a run to make; otherwise the status to end
// with, having printed the help (0) or the usage error and a hint to
// --help (kPerfStatusSetup).
int ParseThroughputCommand(PerfCommand command, int argc, char** argv, PerfSettings* settings);

#endif
