// kdma_perf: where the throughput of a DMA channel goes.
#include "backends/platform.h"
#include "tools/kdma_perf/perf_main.h"

int main(int argc, char** argv) { return PerfMain(argc, argv, PlatformBackend()); }
