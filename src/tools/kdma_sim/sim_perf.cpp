#include "tools/kdma_sim/sim_perf.h"

#include "tools/kdma_perf/perf_main.h"

int RunPerf(int argc, char** argv) { return PerfMain(argc, argv); }
