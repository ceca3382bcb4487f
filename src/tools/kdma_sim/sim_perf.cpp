/*
 * Passes the arguments and backend to PerfMain and returns its status.
 */
#include "tools/kdma_sim/sim_perf.h"

#include "tools/kdma_perf/perf_main.h"

int RunPerf(int argc, char** argv, const Backend& backend) { return PerfMain(argc, argv, backend); }
