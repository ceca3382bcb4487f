// kdma_perf: where the throughput of a DMA channel goes.
#include "perf/perf_main.h"

int main(int argc, char** argv) { return PerfMain(argc, argv); }
