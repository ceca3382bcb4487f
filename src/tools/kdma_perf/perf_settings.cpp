#include "tools/kdma_perf/perf_settings.h"

bool OutputOnStandardOutput(const PerfSettings& settings) {
  return settings.json == "-" || settings.csv == "-" || settings.plot == "-" ||
         settings.interval_csv == "-" || settings.junit == "-";
}

const char* CommandName(PerfCommand command) { return command == kPerfRun ? "run" : "sweep"; }
