#include "backends/platform.h"
#include "sys/sys.h"
#include "tools/kdma_rw/run.h"

int main(int argc, char** argv) {
  // A reader that goes away is a failure to report (Error writing standard
  // output, status 1) on every system, not the silent end of the process.
  SysFailWritesToClosedPipes();
  // kill -USR1 asks for the figures so far; it ends nothing.
  SysAnswerProgressRequests();
  return RunMain(argc, argv, PlatformBackend());
}
