#include "tools/kdma_perf/command_run.h"

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_guard.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

int SetUpFailed(CommandRun* run, const std::string& cause) {
  PrintError(run->human, kPerfSetupError, cause.c_str());
  run->error = cause;
  run->status = kPerfStatusSetup;
  if (run->steps->documents) WriteResults(run->human, run->steps->documents(run->command, run));
  return kPerfStatusSetup;
}

// The conclusion, the status and the files, once: at the end of the run,
// or from the guard while a request is stuck (the process ends then).
int Finish(CommandRun* run, bool stuck) {
  std::lock_guard<std::mutex> held(run->conclude_lock);
  if (run->concluded) return run->status;
  run->concluded = true;
  run->status = run->steps->conclude(run->command, run, stuck);
  if (run->human) fflush(run->human);
  if (run->steps->documents && !WriteResults(run->human, run->steps->documents(run->command, run)))
    run->status = kPerfStatusFailed;
  if (run->human) fflush(run->human);
  return run->status;
}

// The guard's report of a request stuck in the driver: all of it reaches
// its streams before the process ends.
void ReportStuck(void* context) {
  Finish((CommandRun*)context, true);
  fflush(stdout);
  fflush(stderr);
}

int Execute(const CommandSteps& steps, void* command, CommandRun* run, RunGuard* guard) {
  std::string cause;
  if (steps.prepare && !steps.prepare(command, run, &cause)) return SetUpFailed(run, cause);
  if (!FindPerfDevice(*run->backend, run->settings->device, run->interface_path, &cause))
    return SetUpFailed(run, cause);
  run->guard = guard;
  if (steps.open && !steps.open(command, run, &cause)) return SetUpFailed(run, cause);
  // Guarded from here: once the head is out, an interruption ends the run
  // with its report.
  StartGuard(guard, run->settings->timeout_ms, PerfGuardEvents(ReportStuck, run));
  if (steps.head) steps.head(command, run);
  if (run->human) fflush(run->human);
  if (steps.run) steps.run(command, run);
  int status = Finish(run, false);
  StopGuard(guard);
  return status;
}

}  // namespace

int RunCommand(const CommandSteps& steps, void* command, CommandRun* run) {
  run->steps = &steps;
  run->command = command;
  run->status = kPerfStatusPassed;
  run->human = run->settings->quiet ? nullptr : run->documents_on_standard_output ? stderr : stdout;
  RunGuard guard;
  int status = Execute(steps, command, run, &guard);
  run->guard = nullptr;
  if (steps.close) steps.close(command);
  return CheckStandardOutput(status);
}

int CheckStandardOutput(int status) {
  if ((fflush(stdout) != 0 || ferror(stdout)) && status != kPerfStatusSetup) {
    PrintError(nullptr, kPerfOutputWriteFailed, kPerfStandardOutput);
    clearerr(stdout);
    status = kPerfStatusFailed;
  }
  return status;
}
