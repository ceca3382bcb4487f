#include "tools/kdma_perf/perf_main.h"

#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/discovery.h"
#include "core/watchdog.h"
#include "report/csv.h"
#include "report/junit.h"
#include "report/svg_plot.h"
#include "sys/win32.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/jobs_run.h"
#include "tools/kdma_perf/loopback.h"
#include "tools/kdma_perf/memtest.h"
#include "tools/kdma_perf/perf_command_line.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/report_json.h"
#include "tools/kdma_perf/report_plot.h"
#include "tools/kdma_perf/report_text.h"
#include "tools/kdma_perf/sweep_sizes.h"

namespace {

// A file the results go to: opened before the run, so that one that
// cannot be written stops the run before it starts, and written once when
// the run ends, whatever ends it. "-" is standard output.
struct PerfOutput {
  std::string name;
  std::ofstream file;
  bool open = false;
};

// What one run holds from its start to its release.
struct PerfRun {
  PerfSettings settings;
  FILE* human = stdout;  // null with --quiet
  char interface_path[kMaxDevicePath] = "";
  PerfJob job;
  std::vector<StepPlan> plans;
  RunGuard* guard = nullptr;  // while the job runs
  PerfOutput json, csv, plot;
  PerfResults results;
};

bool OpenOutput(PerfOutput* output, const std::string& name) {
  output->name = name;
  if (name.empty()) return true;
  if (name != "-") {
    output->file.open(name, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!output->file.is_open()) return false;
  }
  output->open = true;
  return true;
}

// False, saying so, when the file did not take all of it.
bool WriteOutput(PerfOutput* output, const std::string& text, FILE* human) {
  if (!output->open) return true;
  output->open = false;
  bool written;
  if (output->name == "-") {
    written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    written = fflush(stdout) == 0 && written;
  } else {
    output->file.write(text.data(), (std::streamsize)text.size());
    output->file.close();
    written = !output->file.fail();
  }
  if (!written)
    PrintError(human, kPerfOutputWriteFailed,
               output->name == "-" ? kPerfStandardOutput : output->name.c_str());
  return written;
}

// Writes every output that is open; false when one could not be written.
bool WriteOutputs(PerfRun* run) {
  const PerfResults& results = run->results;
  bool ok = true;
  if (run->json.open)
    ok = WriteOutput(&run->json,
                     PerfJsonDocument(run->settings, run->interface_path, run->job, results),
                     run->human) &&
         ok;
  if (run->csv.open) ok = WriteOutput(&run->csv, PerfCsvDocument(results.rows), run->human) && ok;
  if (run->plot.open)
    ok = WriteOutput(&run->plot, SvgPlotDocument(PlotOfRun(run->settings, run->job, results)),
                     run->human) &&
         ok;
  return ok;
}

int SetUpFailed(PerfRun* run, const std::string& cause) {
  PrintError(run->human, kPerfSetupError, cause.c_str());
  run->results.error = cause;
  run->results.status = kPerfStatusSetup;
  WriteOutputs(run);
  return kPerfStatusSetup;
}

bool IsReadNode(const std::string& node) { return EqualsIgnoringCaseN(node.c_str(), "c2h_", 4); }

JobTarget TargetOf(const PerfSettings& s, FILE* human) {
  JobTarget target;
  target.node = s.node;
  target.direction = IsReadNode(s.node) ? kDirectionRead : kDirectionWrite;
  target.address = s.address;
  target.align = s.align;
  if (target.direction == kDirectionRead) {
    target.eop = s.eop;
    target.verify = s.verify;
  } else {
    if (s.verify) PrintError(human, kPerfVerifyIgnored, s.node.c_str());
    if (s.eop) PrintError(human, kPerfEopIgnored, s.node.c_str());
  }
  return target;
}

std::vector<StepPlan> PlansOf(const PerfSettings& s, int64_t frequency) {
  std::vector<uint64_t> sizes = s.command == kPerfSweep
                                    ? SweepSizes(s.min_size, s.max_size, s.steps)
                                    : std::vector<uint64_t>{s.size};
  std::vector<StepPlan> plans;
  for (uint64_t size : sizes) {
    StepPlan plan;
    plan.size = (uint32_t)size;
    plan.warmup = s.warmup;
    plan.transfers = s.transfers;
    plan.ticks = (int64_t)std::llround(s.seconds * (double)frequency);
    if (s.command == kPerfRun)
      plan.interval_ticks = (int64_t)std::llround(s.interval_seconds * (double)frequency);
    plans.push_back(plan);
  }
  return plans;
}

uint64_t LargestSize(const std::vector<StepPlan>& plans) {
  uint64_t largest = 0;
  for (const StepPlan& plan : plans)
    if (plan.size > largest) largest = plan.size;
  return largest;
}

// ---- What the job tells, on its thread ----------------------------------------

void OnFailure(void* context, const PerfJob& job, const TransferFailure& failure) {
  PrintFailure(((PerfRun*)context)->human, job, failure);
}

void OnInterval(void* context, const PerfJob&, const IntervalRow& row) {
  FILE* human = ((PerfRun*)context)->human;
  PrintInterval(human, row);
  if (human) fflush(human);
}

void OnStepDone(void* context, const PerfJob&, const StepRow& row) {
  PerfRun* run = (PerfRun*)context;
  if (run->settings.command != kPerfSweep) return;
  PrintRow(run->human, row);
  if (run->human) fflush(run->human);
}

// A run's one test case: its job.
JunitCase JunitOf(const PerfJob& job, const PerfResults& results) {
  JunitCase c;
  c.name = job.target.node;
  c.class_name = "kdma_perf.run";
  if (results.rows.empty()) return c;
  const StepRow& row = results.rows.back();
  c.seconds = row.seconds;
  c.failed = row.failed > 0 || row.warmup_failed > 0;
  if (row.has_failure) {
    std::string line = FailureText(job, row.first_failure);
    if (line.compare(0, 7, "Error: ") == 0) line.erase(0, 7);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    c.message = line;
  }
  return c;
}

// ---- The end of a run -----------------------------------------------------------

// The lines after the steps, the status and the files: at the end of the
// run, or from the guard while a request is stuck in the driver (`stuck`:
// the step in progress has not been reported).
int Conclude(PerfRun* run, bool stuck) {
  const PerfSettings& s = run->settings;
  PerfResults& results = run->results;
  const RunGuard& guard = *run->guard;
  results.rows = run->job.rows;
  results.interrupted = guard.interrupted.load();
  results.timed_out = guard.timed_out.load();
  results.stuck = stuck;
  if (stuck) {
    // The transfer in the driver failed if it ran over its limit; an
    // interruption leaves it out, as any transfer it cuts short.
    StepRow row = RowOfStep(run->job, false, results.timed_out);
    if (row.transfers + row.failed + row.warmup_failed > 0) {
      results.rows.push_back(row);
      if (s.command == kPerfSweep) PrintRow(run->human, row);
    }
  }
  const StepCounts& last = run->job.step;
  if (results.interrupted)
    PrintError(run->human, kPerfInterrupted, SizeText(last.size).c_str(),
               (unsigned long long)(last.transfers + last.failed));
  else if (results.timed_out)
    PrintError(run->human, kPerfTimedOut, SizeText(last.size).c_str(), s.timeout_ms);

  bool failed = results.interrupted || results.timed_out || stuck;
  for (const StepRow& row : results.rows) failed = failed || row.failed > 0;
  if (s.command == kPerfSweep) {
    results.has_model = true;
    results.fit = FitRows(results.rows);
    PrintModel(run->human, results.fit);
  } else if (!results.rows.empty()) {
    PrintSummary(run->human, results.rows.back());
  }
  results.status = failed ? kPerfStatusFailed : kPerfStatusPassed;
  if (!WriteOutputs(run)) results.status = kPerfStatusFailed;
  if (!s.junit.empty() && !WriteJunit(s.junit, "kdma_perf", {JunitOf(run->job, results)})) {
    PrintError(run->human, kPerfOutputWriteFailed, s.junit.c_str());
    results.status = kPerfStatusFailed;
  }
  if (run->human) fflush(run->human);
  return results.status;
}

// The guard's report of a request that stays in the driver: the process
// ends when it returns. The job's thread wrote everything read here before
// that request began.
void ReportStuck(void* context) { Conclude((PerfRun*)context, true); }

bool Pin(int32_t cpu) {
  return SetProcessAffinityMask(GetCurrentProcess(), (DWORD_PTR)1 << cpu) != 0;
}

int Execute(int argc, char** argv, PerfRun* run) {
  int parsed = ParsePerfCommandLine(argc, argv, &run->settings);
  if (parsed != kPerfGoOn) return parsed;
  const PerfSettings& s = run->settings;
  if (s.command == kPerfRun && s.nodes.size() > 1) return RunJobs(s);
  run->human = s.quiet ? nullptr : OutputOnStandardOutput(s) ? stderr : stdout;
  JobTarget target = TargetOf(s, run->human);
  run->job.target = target;

  const std::pair<PerfOutput*, const std::string*> outputs[] = {
      {&run->json, &s.json}, {&run->csv, &s.csv}, {&run->plot, &s.plot}};
  for (const auto& output : outputs)
    if (!OpenOutput(output.first, *output.second))
      return SetUpFailed(run, Formatted(kPerfOutputOpenFailed, output.second->c_str()));

  if (!s.junit.empty() && s.junit != "-") {
    FILE* junit = fopen(s.junit.c_str(), "wb");
    if (!junit) return SetUpFailed(run, Formatted(kPerfOutputOpenFailed, s.junit.c_str()));
    fclose(junit);
  }
  if (s.cpu >= 0 && !Pin(s.cpu))
    return SetUpFailed(run, Formatted(kPerfPinFailed, s.cpu, (unsigned long)GetLastError()));
  {
    std::string cause;
    if (!FindPerfDevice(s.device, run->interface_path, &cause)) return SetUpFailed(run, cause);
  }

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  run->plans = PlansOf(s, frequency.QuadPart > 0 ? frequency.QuadPart : 1);
  target.buffer_size = LargestSize(run->plans);
  std::string cause;
  if (!OpenJob(&run->job, run->interface_path, target, &cause)) return SetUpFailed(run, cause);

  // Guarded from here: once the head is out, an interruption ends the run
  // with its report.
  RunGuard guard;
  run->guard = &guard;
  StartGuard(&guard, s.timeout_ms, ReportStuck, run);
  PrintHead(run->human, s, run->job, run->interface_path);
  if (s.command == kPerfSweep)
    PrintRowHead(run->human);
  else
    PrintIntervalHead(run->human);
  if (run->human) fflush(run->human);
  JobEvents events;
  events.failure = OnFailure;
  events.interval = OnInterval;
  events.step_done = OnStepDone;
  events.context = run;
  // The job runs on a thread of its own, as each of several would.
  std::thread worker([&] { RunJob(&run->job, run->plans, &guard, events); });
  worker.join();
  int status = Conclude(run, false);
  StopGuard(&guard);
  run->guard = nullptr;
  return status;
}

}  // namespace

int PerfMain(int argc, char** argv) {
  // The memory and loopback tests have command lines and reports of their own.
  if (argc > 1 && std::string(argv[1]) == "memtest") return MemtestMain(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "loopback") return LoopbackMain(argc, argv);
  PerfRun run;
  int status = Execute(argc, argv, &run);
  CloseJob(&run.job);
  // Whatever went to standard output must have got there.
  if ((fflush(stdout) != 0 || ferror(stdout)) && status != kPerfStatusSetup) {
    PrintError(nullptr, kPerfOutputWriteFailed, kPerfStandardOutput);
    clearerr(stdout);
    status = kPerfStatusFailed;
  }
  return status;
}
