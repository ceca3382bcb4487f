// kdma_perf: where the throughput of a DMA channel goes.
#include "backends/platform_perf.h"
#include "sys/sys.h"
#include "tools/kdma_perf/perf_main.h"

int main(int argc, char** argv) {
  // A reader that goes away (| head, quitting less) stops the run as an
  // interrupt does, its results kept, rather than ending the process.
  SysFailWritesToClosedPipes();
  // kill -USR1 asks for the figures so far; it ends nothing.
  SysAnswerProgressRequests();
  // A job reads the counter once a transfer.
  SysPreferProcessorCounter();
  return PerfMain(argc, argv, PlatformPerfBackend());
}
