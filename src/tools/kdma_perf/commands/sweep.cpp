// kdma_perf sweep: transfers of doubling sizes on one node, a row per
// size, then the per-request model fitted to them.
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/perf_command_line.h"
#include "tools/kdma_perf/sweep_run.h"

int PerfSweepMain(int argc, char** argv, const Backend& backend) {
  PerfSettings settings;
  int parsed = ParseThroughputCommand(kPerfSweep, argc, argv, &settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  return RunSweep(settings, backend);
}
