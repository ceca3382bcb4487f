// kdma_perf run: transfers of one size, with a line every interval and the
// latency percentiles; a job for each node, several at once.
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/jobs_run.h"
#include "tools/kdma_perf/perf_command_line.h"

int PerfRunMain(int argc, char** argv, const Backend& backend) {
  PerfSettings settings;
  int parsed = ParseThroughputCommand(kPerfRun, argc, argv, &settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  return RunJobs(settings, backend);
}
