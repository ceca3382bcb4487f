#include "tools/kdma_perf/sweep_run.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "report/csv.h"
#include "report/junit.h"
#include "report/svg_plot.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/job_observed.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/report_json.h"
#include "tools/kdma_perf/report_plot.h"
#include "tools/kdma_perf/report_text.h"
#include "tools/kdma_perf/run_stop.h"
#include "tools/kdma_perf/sweep_sizes.h"
#include "tools/kdma_perf/throughput_job.h"

namespace {

// What one sweep holds from its start to its release.
struct JobRun {
  PerfSettings settings;
  CommandRun* run = nullptr;
  PerfJob job;
  std::vector<StepPlan> plans;
  PerfResults results;
  // The steps done, for the metrics: theirs and the step in progress add
  // up to the counters.
  ObservedFigures done;
  LatencyHistogram done_latency;
  bool told_pattern = false;  // the pattern's hint was given
};

}  // namespace

std::vector<StepPlan> PlansOf(const PerfSettings& s, int64_t frequency,
                              const std::vector<uint32_t>& depths) {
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
    if (depths.size() <= 1) {
      plans.push_back(plan);
      continue;
    }
    for (uint32_t depth : depths) {
      plan.depth = depth;
      plans.push_back(plan);
    }
  }
  return plans;
}

namespace {

// Whether the sweep runs at several depths: asked, and the backend has
// the queue for them.
bool SeveralDepths(const JobRun& r) { return r.job.target.several_depths; }

std::string DepthListText(const std::vector<uint32_t>& depths) {
  std::string text;
  for (uint32_t depth : depths) text += (text.empty() ? "" : ",") + std::to_string(depth);
  return text;
}

uint64_t LargestSize(const std::vector<StepPlan>& plans) {
  uint64_t largest = 0;
  for (const StepPlan& plan : plans)
    if (plan.size > largest) largest = plan.size;
  return largest;
}

// ---- What the job tells, on its thread ----------------------------------------

void OnFailure(void* context, const PerfJob& job, const TransferFailure& failure) {
  JobRun* r = (JobRun*)context;
  PrintFailure(r->run->human, job, failure);
  PrintPatternHint(job, failure, &r->told_pattern);
  if (Observed(r->run->observer))
    ObserveLine(&r->run->observer, "failure", FailureJson(job, failure));
}

void OnDeviceGone(void* context, const PerfJob&, uint32_t error) {
  StopAtGoneDevice(((JobRun*)context)->run, error);
}

void OnProgress(void* context, const PerfJob& job) {
  PrintProgress(((JobRun*)context)->run->human, job);
}

void OnStepDone(void* context, const PerfJob& job, const StepRow& row) {
  JobRun* r = (JobRun*)context;
  if (Observed(r->run->observer)) {
    AddStep(&r->done, job.step);
    HistogramMerge(&r->done_latency, job.step.latency);
    r->done.bytes_per_second = row.mb_per_s * 1e6;
    UpdateSeries(&r->run->observer, 0, r->done, r->done_latency);
    ObserveLine(&r->run->observer, "size", SizeJson(job, row));
    PublishMetrics(&r->run->observer);
  }
  PrintRow(r->run->human, row, SeveralDepths(*r));
  FlushHuman(r->run);
}

// While a request is stuck, the step in progress never reported itself:
// the final metrics count its row, so that they hold what the documents
// hold.
void ObserveStuckStep(JobRun* r, const StepRow& row) {
  CommandRun* run = r->run;
  if (!Observed(run->observer)) return;
  ObservedFigures figures = r->done;
  AddRow(&figures, row);
  UpdateSeries(&run->observer, 0, figures, r->done_latency, &r->job.step.latency);
}

// ---- The steps ------------------------------------------------------------------

bool Prepare(void* command, CommandRun* run, std::string* cause) {
  JobRun* r = (JobRun*)command;
  const PerfSettings& s = r->settings;
  r->job.target = TargetOf(s, s.node, run->human);
  DeclareSeries(&run->observer, {SeriesOf(r->job)});
  uint32_t pin_error = 0;
  if (s.cpu >= 0 && !SysPinProcess(s.cpu, &pin_error)) {
    *cause = Formatted(kPerfPinFailed, s.cpu, (unsigned long)pin_error,
                       ErrorMeaningNote(pin_error).c_str());
    return false;
  }
  return true;
}

bool Open(void* command, CommandRun* run, std::string* cause) {
  JobRun* r = (JobRun*)command;
  const PerfSettings& s = r->settings;
  const int64_t frequency = CounterFrequency(*run->backend);
  r->plans = PlansOf(s, frequency, s.iodepths);
  JobTarget target = r->job.target;
  target.buffer_size = LargestSize(r->plans);
  if (!OpenJob(&r->job, *run->backend, run->interface_path, target, cause, run->guard)) {
    run->setup_hint = OpenFailureHint(*run->backend, run->interface_path, r->job.open_error);
    return false;
  }
  if (!s.iodepths.empty()) {
    NoteDepth(run->human, r->job, DepthListText(s.iodepths).c_str());
    // Without a queue every depth would be depth 1: each size runs once.
    if (r->job.depth > 1)
      r->job.target.several_depths = true;
    else
      r->plans = PlansOf(s, frequency);
  } else {
    NoteDepth(run->human, r->job);
  }
  return true;
}

void Head(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  PrintHead(run->human, r->settings, r->job, run->interface_path);
  PrintRowHead(run->human, SeveralDepths(*r));
}

void Run(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  JobEvents events;
  events.failure = OnFailure;
  events.step_done = OnStepDone;
  events.progress = OnProgress;
  events.device_gone = OnDeviceGone;
  events.context = r;
  // The job runs on a thread of its own, as each of several would.
  std::thread worker([&] { RunJob(&r->job, r->plans, run->guard, events); });
  worker.join();
}

// The results and the status: at the end of the sweep, or from the guard
// while a request is stuck in the driver (`stuck`: the step in progress
// has not been reported). The job's thread wrote everything read here
// before that request began.
PerfResults ConcludeSweep(const JobRun& r, const CommandRun& run, bool stuck) {
  const PerfSettings& s = r.settings;
  const RunGuard& guard = *run.guard;
  PerfResults results;
  results.rows = r.job.rows;
  results.interrupted = guard.interrupted.load();
  results.timed_out = guard.timed_out.load();
  results.stuck = stuck;
  if (stuck) {
    // The transfer in the driver failed if it ran over its limit; an
    // interruption leaves it out, as any transfer it cuts short.
    StepRow row = RowOfStep(r.job, false, TimedOut(&r.job.watch));
    if (row.transfers + row.failed + row.warmup_failed > 0) {
      results.rows.push_back(row);
      results.stuck_row = true;
    }
  }
  const StepCounts& last = r.job.step;
  RunStop& stop = results.stop;
  stop.interrupted = results.interrupted;
  stop.timed_out = results.timed_out;
  stop.device_gone = run.device_gone.load();
  stop.timeout_ms = s.timeout_ms;
  stop.size = last.size;
  stop.attempted = last.transfers + last.failed;
  bool failed = results.interrupted || results.timed_out || stuck || stop.device_gone;
  for (const StepRow& row : results.rows) failed = failed || row.failed > 0;
  results.has_model = true;
  // Above depth 1 the requests overlap, so each one's latency stays near
  // t0 whatever the depth and says nothing of the rate: the model of a
  // queued sweep is fitted to its steps' time per transfer, as each depth
  // of a list is (a fit to the latency drew the model far below the points).
  const uint32_t rows_depth = results.rows.empty() ? 1 : results.rows.front().iodepth;
  results.fit = rows_depth > 1 ? FitRowsAtDepth(results.rows, rows_depth) : FitRows(results.rows);
  if (SeveralDepths(r))
    for (uint32_t depth : s.iodepths)
      results.depth_models.push_back({depth, FitRowsAtDepth(results.rows, depth)});
  results.status = failed ? kPerfStatusFailed : kPerfStatusPassed;
  return results;
}

// The lines after the rows: the row of a size the stuck request cut
// short, the stop, and the model (at several depths, each depth's).
void PrintConclusion(FILE* human, const PerfResults& results) {
  const bool several = !results.depth_models.empty();
  if (results.stuck_row) PrintRow(human, results.rows.back(), several);
  PrintStop(human, results.stop);
  if (!several) PrintModel(human, results.fit);
  for (const DepthModel& model : results.depth_models) PrintModel(human, model.fit, model.depth);
}

int Conclude(void* command, CommandRun* run, bool stuck) {
  JobRun* r = (JobRun*)command;
  r->results = ConcludeSweep(*r, *run, stuck);
  if (stuck) ObserveStuckStep(r, r->results.stuck_row ? r->results.rows.back() : StepRow());
  PrintConclusion(run->human, r->results);
  return r->results.status;
}

// A sweep's case per size it was to run (and depth, at several): one it
// did not reach is skipped when the run was cut short before it.
std::vector<JunitCase> SweepCases(const JobRun& r, const CommandRun& run) {
  const std::string ending = RunEnding(run);
  std::vector<JunitCase> cases;
  bool reached = true;
  for (const StepPlan& plan : r.plans) {
    const StepRow* row = nullptr;
    for (const StepRow& one : r.results.rows)
      if (one.size == plan.size && (plan.depth == 0 || one.iodepth == plan.depth)) row = &one;
    JunitCase c;
    if (row || reached) {
      c = JunitCaseOf(r.job, row, plan.size, ending);
    } else {
      c.name = r.job.target.node;
      c.outcome = JunitOutcome::kSkipped;
      c.message = "not reached: " + ending;
    }
    // The size in progress when the run was cut short is the last reached.
    if (!row && !ending.empty()) reached = false;
    if (row && !row->complete) reached = false;
    c.name += " " + SizeText(plan.size);
    if (SeveralDepths(r)) c.name += Formatted(kPerfCaseAtDepth, plan.depth);
    c.class_name = "kdma_perf.sweep";
    cases.push_back(c);
  }
  return cases;
}

// Every file asked for, after a set-up failure too.
std::vector<ResultDocument> Documents(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  const PerfSettings& s = r->settings;
  PerfResults& results = r->results;
  results.status = run->status;
  results.error = run->error;
  if (!run->concluded && run->guard) {
    results.interrupted = run->guard->interrupted.load();
    results.timed_out = run->guard->timed_out.load();
  }
  std::vector<ResultDocument> documents;
  if (!s.json.empty()) documents.push_back({s.json, PerfJsonDocument(*run, s, r->job, results)});
  if (!s.csv.empty()) documents.push_back({s.csv, PerfCsvDocument(results.rows)});
  if (!s.plot.empty())
    documents.push_back({s.plot, SvgPlotDocument(PlotOfSweep(*run, s, r->job, results))});
  if (!s.junit.empty())
    documents.push_back({s.junit, RunJunitDocument(*run, "kdma_perf.sweep",
                                                   run->concluded ? SweepCases(*r, *run)
                                                                  : std::vector<JunitCase>())});
  return documents;
}

void Close(void* command) { CloseJob(&((JobRun*)command)->job); }

ReportJson SettingsJson(void* command) { return PerfSettingsJson(((JobRun*)command)->settings); }

ReportJson SummaryJson(void* command, CommandRun*) {
  JobRun* r = (JobRun*)command;
  return PerfSummaryJson(r->settings, r->results);
}

bool Began(void* command) { return ((JobRun*)command)->job.began; }

const CommandSteps kJobRunSteps = {Prepare,   Open,  Head,         Run,         Conclude,
                                   Documents, Close, SettingsJson, SummaryJson, Began};

}  // namespace

int RunSweep(const PerfSettings& settings, const Backend& backend) {
  JobRun r;
  r.settings = settings;
  CommandRun run;
  run.backend = &backend;
  run.settings = &r.settings;
  run.command_name = CommandName(r.settings.command);
  run.documents_on_standard_output = OutputOnStandardOutput(r.settings);
  r.run = &run;
  return RunCommand(kJobRunSteps, &r, &run);
}
