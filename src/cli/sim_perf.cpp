/*
 * Forwards its arguments to PerfMain and returns the status unchanged.
 */
#include "cli/sim_perf.h"

#include "perf/perf_main.h"

int RunPerf(int argc, char** argv) { return PerfMain(argc, argv); }
