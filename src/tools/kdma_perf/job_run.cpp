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
#include "tools/kdma_perf/interval_latency.h"
#include "tools/kdma_perf/job_observed.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/report_json.h"
#include "tools/kdma_perf/report_plot.h"
#include "tools/kdma_perf/report_text.h"
#include "tools/kdma_perf/sweep_sizes.h"
#include "tools/kdma_perf/throughput_job.h"

namespace {

// What one run holds from its start to its release.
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

// A step per size, and at several depths a step per size and depth: each
// size at each depth in turn, so that a sweep cut short has compared them.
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
    for (uint32_t depth : depths) {
      plan.depth = depths.size() > 1 ? depth : 0;
      plans.push_back(plan);
    }
  }
  return plans;
}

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

void OnInterval(void* context, const PerfJob& job, const IntervalRow& row, bool last) {
  JobRun* r = (JobRun*)context;
  CommandRun* run = r->run;
  PrintInterval(run->human, row);
  FlushHuman(run);
  if (!Observed(run->observer)) return;
  ObserveLine(&run->observer, "interval", IntervalJson(job, row, last));
  r->done.bytes_per_second = row.mb_per_s * 1e6;  // a gauge: the last interval's stays
  ObservedFigures figures = r->done;
  AddStep(&figures, job.step);
  UpdateSeries(&run->observer, 0, figures, r->done_latency, &job.step.latency);
  PublishMetrics(&run->observer);
}

void OnStepDone(void* context, const PerfJob& job, const StepRow& row) {
  JobRun* r = (JobRun*)context;
  if (Observed(r->run->observer)) {
    AddStep(&r->done, job.step);
    HistogramMerge(&r->done_latency, job.step.latency);
    if (r->settings.command == kPerfSweep) r->done.bytes_per_second = row.mb_per_s * 1e6;
    UpdateSeries(&r->run->observer, 0, r->done, r->done_latency);
    if (r->settings.command == kPerfSweep)
      ObserveLine(&r->run->observer, "size", SizeJson(job, row));
    PublishMetrics(&r->run->observer);
  }
  if (r->settings.command != kPerfSweep) return;
  PrintRow(r->run->human, row, SeveralDepths(*r));
  FlushHuman(r->run);
}

// While a request is stuck, the step in progress never reported itself:
// its interval line goes to the log as it was printed, and the final
// metrics count its row, so that both hold what the documents hold.
void ObserveStuckStep(JobRun* r, const StepRow& row, const PerfResults& results) {
  CommandRun* run = r->run;
  if (!Observed(run->observer)) return;
  ObservedFigures figures = r->done;
  if (results.has_stuck_interval) {
    ObserveLine(&run->observer, "interval", IntervalJson(r->job, results.stuck_interval, true));
    figures.bytes_per_second = results.stuck_interval.mb_per_s * 1e6;
  }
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
  const int64_t frequency = CounterFrequency(*run->backend);
  r->plans = PlansOf(r->settings, frequency, SweepDepths(r->settings));
  JobTarget target = r->job.target;
  target.buffer_size = LargestSize(r->plans);
  // The intervals only for a document that shows them: the JSON, the
  // plot of a run over its time or its interval CSV; their latency for
  // those and the log's interval lines.
  const PerfSettings& s = r->settings;
  const bool run_files = s.command == kPerfRun && (!s.plot.empty() || !s.interval_csv.empty());
  r->job.keep_intervals = !s.json.empty() || run_files;
  if (s.command == kPerfRun && (run_files || !s.json.empty() || !s.log.empty()))
    r->job.interval_latency.reset(new LatencyHistogram());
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
      r->plans = PlansOf(s, frequency, {1});
  } else {
    NoteDepth(run->human, r->job);
  }
  return true;
}

void Head(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  PrintHead(run->human, r->settings, r->job, run->interface_path);
  if (r->settings.command == kPerfSweep)
    PrintRowHead(run->human, SeveralDepths(*r));
  else
    PrintIntervalHead(run->human);
}

void Run(void* command, CommandRun* run) {
  JobRun* r = (JobRun*)command;
  JobEvents events;
  events.failure = OnFailure;
  events.interval = OnInterval;
  events.step_done = OnStepDone;
  events.progress = OnProgress;
  events.device_gone = OnDeviceGone;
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
      if (s.command == kPerfSweep) PrintRow(run->human, row, SeveralDepths(*r));
    }
    if (s.command == kPerfRun && StuckInterval(r->job, row, &results.stuck_interval)) {
      results.has_stuck_interval = true;
      if (r->job.interval_latency)
        TakeIntervalLatency(r->job.step.latency, r->job.interval_latency.get(),
                            &results.stuck_interval);
      PrintInterval(run->human, results.stuck_interval);
    }
    ObserveStuckStep(r, row, results);
  }
  const StepCounts& last = r->job.step;
  if (results.interrupted)
    PrintError(run->human, kPerfInterrupted, SizeText(last.size).c_str(),
               (unsigned long long)(last.transfers + last.failed));
  else if (results.timed_out)
    PrintError(run->human, kPerfTimedOut, SizeText(last.size).c_str(), s.timeout_ms);
  const uint32_t gone = run->device_gone.load();
  if (gone && !results.interrupted && !results.timed_out)
    PrintError(run->human, kPerfDeviceGone, SizeText(last.size).c_str(), (unsigned long)gone,
               ErrorMeaningNote(gone).c_str());

  bool failed = results.interrupted || results.timed_out || stuck || gone;
  for (const StepRow& row : results.rows) failed = failed || row.failed > 0;
  if (s.command == kPerfSweep) {
    results.has_model = true;
    results.fit = FitRows(results.rows);
    if (SeveralDepths(*r)) {
      for (uint32_t depth : s.iodepths) {
        results.depth_models.push_back({depth, FitRowsAtDepth(results.rows, depth)});
        PrintModel(run->human, results.depth_models.back().fit, depth);
      }
    } else {
      PrintModel(run->human, results.fit);
    }
  } else if (!results.rows.empty()) {
    PrintSummary(run->human, results.rows.back());
  }
  return failed ? kPerfStatusFailed : kPerfStatusPassed;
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
  if (!run->concluded && run->guard) results.interrupted = run->guard->interrupted.load();
  std::vector<ResultDocument> documents;
  if (!s.json.empty()) documents.push_back({s.json, PerfJsonDocument(*run, s, r->job, results)});
  if (!s.csv.empty()) documents.push_back({s.csv, PerfCsvDocument(results.rows)});
  if (!s.plot.empty()) documents.push_back({s.plot, PlotDocument(*run, s, r->job, results)});
  if (!s.interval_csv.empty()) {
    IntervalSeries series = {r->job.target.node, r->job.intervals.rows};
    if (results.has_stuck_interval) series.rows.push_back(results.stuck_interval);
    documents.push_back({s.interval_csv, IntervalCsvDocument({series})});
  }
  if (!s.junit.empty()) {
    std::vector<JunitCase> cases;
    if (run->concluded && s.command == kPerfSweep)
      cases = SweepCases(*r, *run);
    else if (run->concluded)
      cases.push_back(JunitCaseOf(r->job, results.rows.empty() ? nullptr : &results.rows.back(),
                                  s.size, RunEnding(*run)));
    documents.push_back(
        {s.junit,
         RunJunitDocument(*run, std::string("kdma_perf.") + CommandName(s.command), cases)});
  }
  return documents;
}

void Close(void* command) { CloseJob(&((JobRun*)command)->job); }

ReportJson SettingsJson(void* command) { return PerfSettingsJson(((JobRun*)command)->settings); }

ReportJson SummaryJson(void* command, CommandRun*) {
  JobRun* r = (JobRun*)command;
  ReportJson summary = ReportJson::object();
  ReportJson rows = ReportJson::array();
  for (const StepRow& row : r->results.rows) rows.push_back(StepRowJson(row));
  summary["results"] = rows;
  if (r->settings.command == kPerfSweep) summary["model"] = SweepModelJson(r->results);
  return summary;
}

bool Began(void* command) { return ((JobRun*)command)->job.began; }

const CommandSteps kJobRunSteps = {Prepare,   Open,  Head,         Run,         Conclude,
                                   Documents, Close, SettingsJson, SummaryJson, Began};

}  // namespace

int RunOneJob(const PerfSettings& settings, const Backend& backend) {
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
