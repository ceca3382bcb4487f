// kdma_perf's command line (CLI11):
//   kdma_perf sweep <NODE> [OPTIONS]
//   kdma_perf run <NODE> [OPTIONS]
//   kdma_perf --help | --version
#ifndef KDMA_PERF_PERF_COMMAND_LINE_H
#define KDMA_PERF_PERF_COMMAND_LINE_H

#include "tools/kdma_perf/perf_settings.h"

// What parsing leaves the run to do.
constexpr int kPerfGoOn = -1;

// Fills *settings from argv (argv[0] is the program's name, not used: the
// texts name kdma_perf). Returns kPerfGoOn when there is a run to make;
// otherwise the status to end with, having printed the help or version
// (0) or the usage error and a hint to --help (kPerfStatusSetup).
int ParsePerfCommandLine(int argc, char** argv, PerfSettings* settings);

#endif
