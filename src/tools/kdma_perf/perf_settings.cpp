#include "tools/kdma_perf/perf_settings.h"

#include "report/result_files.h"

bool OutputOnStandardOutput(const PerfSettings& settings) {
  return NamesStandardOutput(settings.json) || NamesStandardOutput(settings.csv) ||
         NamesStandardOutput(settings.plot) || NamesStandardOutput(settings.interval_csv) ||
         NamesStandardOutput(settings.junit);
}

const char* CommandName(PerfCommand command) { return command == kPerfRun ? "run" : "sweep"; }
