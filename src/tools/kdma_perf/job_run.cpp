#include "tools/kdma_perf/job_run.h"

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "report/csv.h"
#include "report/junit.h"
#include "report/svg_plot.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/report_json.h"
#include "tools/kdma_perf/report_plot.h"
#include "tools/kdma_perf/report_text.h"
#include "tools/kdma_perf/sweep_sizes.h"
#include "tools/kdma_perf/throughput_job.h"

namespace {

// A result file: tried for writing before the run, so that one that
// cannot be written stops the run before it starts; written when the run
// ends, whatever ends it.
struct ResultFile {
  const std::string* path = nullptr;
  bool open = false;
};

// What one run holds from its start to its release.
struct JobRun {
  PerfSettings settings;
  CommandRun* run = nullptr;
  PerfJob job;
  std::vector<StepPlan> plans;
  ResultFile json, csv, plot;
  PerfResults results;
};

// An empty path is not asked for; "-" is standard output.
bool TryFile(ResultFile* file, const std::string& path) {
  file->path = &path;
  if (path.empty()) return true;
  if (path != "-") {
    FILE* opened = fopen(path.c_str(), "wb");
    if (!opened) return false;
    fclose(opened);
  }
  file->open = true;
  return true;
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
  PrintFailure(((JobRun*)context)->run->human, job, failure);
}

void OnInterval(void* context, const PerfJob&, const IntervalRow& row) {
  FILE* human = ((JobRun*)context)->run->human;
  PrintInterval(human, row);
  if (human) fflush(human);
}

void OnStepDone(void* context, const PerfJob&, const StepRow& row) {
  JobRun* r = (JobRun*)context;
  if (r->settings.command != kPerfSweep) return;
  PrintRow(r->run->human, row);
  if (r->run->human) fflush(r->run->human);
}

// ---- The steps ------------------------------------------------------------------

bool Prepare(void* command, CommandRun* run, std::string* cause) {
  JobRun* r = (JobRun*)command;
  const PerfSettings& s = r->settings;
  r->job.target = TargetOf(s, s.node, run->human);
  const std::pair<ResultFile*, const std::string*> files[] = {
      {&r->json, &s.json}, {&r->csv, &s.csv}, {&r->plot, &s.plot}};
  for (const auto& file : files) {
    if (!TryFile(file.first, *file.second)) {
      *cause = Formatted(kPerfOutputOpenFailed, file.second->c_str());
      return false;
    }
  }
  ResultFile junit;
  if (!TryFile(&junit, s.junit)) {
    *cause = Formatted(kPerfOutputOpenFailed, s.junit.c_str());
    return false;
  }
  uint32_t pin_error = 0;
  if (s.cpu >= 0 && !SysPinProcess(s.cpu, &pin_error)) {
    *cause = Formatted(kPerfPinFailed, s.cpu, (unsigned long)pin_error);
    return false;
  }
  return true;
}

bool Open(void* command, CommandRun* run, std::string* cause) {
  JobRun* r = (JobRun*)command;
  r->plans = PlansOf(r->settings, CounterFrequency(*run->backend));
  JobTarget target = r->job.target;
  target.buffer_size = LargestSize(r->plans);
  return OpenJob(&r->job, *run->backend, run->interface_path, target, cause);
}

void Head(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  PrintHead(run->human, r->settings, r->job, run->interface_path);
  if (r->settings.command == kPerfSweep)
    PrintRowHead(run->human);
  else
    PrintIntervalHead(run->human);
}

void Run(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  JobEvents events;
  events.failure = OnFailure;
  events.interval = OnInterval;
  events.step_done = OnStepDone;
  events.context = r;
  // The job runs on a thread of its own, as each of several would.
  std::thread worker([&] { RunJob(&r->job, r->plans, run->guard, events); });
  worker.join();
}

// The lines after the steps and the status: at the end of the run, or
// from the guard while a request is stuck in the driver (`stuck`: the
// step in progress has not been reported). The job's thread wrote
// everything read here before that request began.
int Conclude(void* command, CommandRun* run, bool stuck) {
  JobRun* r = (JobRun*)command;
  const PerfSettings& s = r->settings;
  PerfResults& results = r->results;
  const RunGuard& guard = *run->guard;
  results.rows = r->job.rows;
  results.interrupted = guard.interrupted.load();
  results.timed_out = guard.timed_out.load();
  results.stuck = stuck;
  if (stuck) {
    // The transfer in the driver failed if it ran over its limit; an
    // interruption leaves it out, as any transfer it cuts short.
    StepRow row = RowOfStep(r->job, false, TimedOut(&r->job.watch));
    if (row.transfers + row.failed + row.warmup_failed > 0) {
      results.rows.push_back(row);
      if (s.command == kPerfSweep) PrintRow(run->human, row);
    }
  }
  const StepCounts& last = r->job.step;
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
  return failed ? kPerfStatusFailed : kPerfStatusPassed;
}

// The files tried before the run; the JUnit report once the run has one.
std::vector<ResultDocument> Documents(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  const PerfSettings& s = r->settings;
  PerfResults& results = r->results;
  results.status = run->status;
  results.error = run->error;
  std::vector<ResultDocument> documents;
  if (r->json.open)
    documents.push_back({s.json, PerfJsonDocument(s, run->interface_path, r->job, results)});
  if (r->csv.open) documents.push_back({s.csv, PerfCsvDocument(results.rows)});
  if (r->plot.open) documents.push_back({s.plot, SvgPlotDocument(PlotOfRun(s, r->job, results))});
  if (run->concluded && !s.junit.empty())
    documents.push_back(
        {s.junit,
         JunitDocument(
             "kdma_perf",
             {JunitCaseOf(r->job, results.rows.empty() ? nullptr : &results.rows.back(), false)})});
  return documents;
}

void Close(void* command) { CloseJob(&((JobRun*)command)->job); }

const CommandSteps kJobRunSteps = {Prepare, Open, Head, Run, Conclude, Documents, Close};

}  // namespace

int RunOneJob(const PerfSettings& settings, const Backend& backend) {
  JobRun r;
  r.settings = settings;
  CommandRun run;
  run.backend = &backend;
  run.settings = &r.settings;
  run.documents_on_standard_output = OutputOnStandardOutput(r.settings);
  r.run = &run;
  return RunCommand(kJobRunSteps, &r, &run);
}
