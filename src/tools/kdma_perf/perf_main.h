// kdma_perf's entry point, which its main and kdma_sim's "perf" call.
#ifndef KDMA_PERF_PERF_MAIN_H
#define KDMA_PERF_PERF_MAIN_H

#include "core/backend.h"

// Runs the command argv[1] names (command_table.h), or without one prints
// the program's help, its version, or the usage error. Starts from
// default settings on every call and releases everything it acquired.
// Returns the exit status: 0, 1 or 2 (perf_settings.h). The card is the
// one `backend` reaches.
int PerfMain(int argc, char** argv, const Backend& backend);

#endif
