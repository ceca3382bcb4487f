#include "tools/kdma_perf/jobs_run.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/discovery.h"
#include "core/watchdog.h"
#include "report/csv.h"
#include "report/junit.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/job_observed.h"
#include "tools/kdma_perf/jobs_conclusion.h"
#include "tools/kdma_perf/jobs_lines.h"
#include "tools/kdma_perf/jobs_state.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/report_json.h"
#include "tools/kdma_perf/report_plot.h"
#include "tools/kdma_perf/report_text.h"
#include "tools/kdma_perf/sweep_run.h"
#include "tools/kdma_perf/throughput_job.h"

namespace {

// How often a waiting job thread looks whether the run is stopping.
constexpr std::chrono::milliseconds kBarrierPoll(5);

// The jobs as the documents read them.
std::vector<const PerfJob*> DocumentJobs(JobsRun* run) {
  std::vector<const PerfJob*> jobs;
  for (size_t i = 0; i < run->jobs.size(); i++) {
    if (i >= run->unsettled.size() || !run->unsettled[i]) {
      jobs.push_back(&run->jobs[i]);
      continue;
    }
    run->stand_ins.emplace_back();
    PerfJob& stand_in = run->stand_ins.back();
    stand_in.target = run->jobs[i].target;
    memcpy(stand_in.node_path, run->jobs[i].node_path, sizeof stand_in.node_path);
    jobs.push_back(&stand_in);
  }
  return jobs;
}

// ---- What the jobs tell, on their threads ----------------------------------------

void OnFailure(void* context, const PerfJob& job, const TransferFailure& failure) {
  JobsRun* run = (JobsRun*)context;
  std::lock_guard<std::mutex> held(run->lock);
  PrintFailure(run->run->human, job, failure);
  PrintPatternHint(job, failure, &run->told_pattern);
  if (Observed(run->run->observer))
    ObserveLine(&run->run->observer, "failure", FailureJson(job, failure));
}

void OnDeviceGone(void* context, const PerfJob&, uint32_t error) {
  StopAtGoneDevice(((JobsRun*)context)->run, error);
}

void OnProgress(void* context, const PerfJob& job) {
  JobsRun* run = (JobsRun*)context;
  std::lock_guard<std::mutex> held(run->lock);
  PrintProgress(run->run->human, job);
}

void OnInterval(void* context, const PerfJob& job, const IntervalRow& row, bool last) {
  JobsRun* run = (JobsRun*)context;
  size_t index = IndexOf(*run, job);
  if (Observed(run->run->observer)) {
    // The job's own figures, on its own thread.
    ObservedFigures figures;
    AddStep(&figures, job.step);
    run->gauge[index] = row.mb_per_s * 1e6;  // the last interval's stays
    figures.bytes_per_second = run->gauge[index];
    UpdateSeries(&run->run->observer, index, figures, job.step.latency);
    ObserveLine(&run->run->observer, "interval", IntervalJson(job, row, last));
    PublishMetrics(&run->run->observer);
  }
  std::lock_guard<std::mutex> held(run->lock);
  run->intervals[index].push_back(row);
  if (last) run->last_interval[index] = true;
  FlushLines(run);
}

// The step's figures for the metrics, once it has ended: its warm-up's
// failures too, when no interval came.
void OnStepDone(void* context, const PerfJob& job, const StepRow&) {
  JobsRun* run = (JobsRun*)context;
  if (!Observed(run->run->observer)) return;
  size_t index = IndexOf(*run, job);
  ObservedFigures figures;
  AddStep(&figures, job.step);
  figures.bytes_per_second = run->gauge[index];
  UpdateSeries(&run->run->observer, index, figures, job.step.latency);
  PublishMetrics(&run->run->observer);
}

// The jobs start counting together: each waits here for the others' warm-up.
void OnWarmedUp(void* context, const PerfJob&) {
  JobsRun* run = (JobsRun*)context;
  std::unique_lock<std::mutex> held(run->lock);
  run->warmed++;
  run->changed.notify_all();
  while (run->warmed < run->jobs.size() && !StopRequested(run->run->guard))
    run->changed.wait_for(held, kBarrierPoll);
}

void OnFinished(void* context, const PerfJob& job) {
  JobsRun* run = (JobsRun*)context;
  std::lock_guard<std::mutex> held(run->lock);
  run->finished[IndexOf(*run, job)] = true;
  run->changed.notify_all();
}

void JobThread(JobsRun* run, size_t index) {
  PerfJob* job = &run->jobs[index];
  const std::vector<int32_t>& cpus = run->settings.cpus;
  std::string error;
  uint32_t pin_error = 0;
  // One node: the process was pinned (Prepare), and its thread with it.
  if (!OneNode(*run) && index < cpus.size() && !SysPinThread(cpus[index], &pin_error))
    error = Formatted(kPerfPinJobFailed, job->target.node.c_str(), cpus[index],
                      (unsigned long)pin_error, ErrorMeaningNote(pin_error).c_str());
  {
    std::unique_lock<std::mutex> held(run->lock);
    run->thread_ids[index] = std::this_thread::get_id();
    if (!error.empty() && run->pin_error.empty()) run->pin_error = error;
    run->ready++;
    run->changed.notify_all();
    run->changed.wait(held, [run] { return run->go || run->abandon; });
    if (run->abandon) return;
  }
  JobEvents events;
  events.failure = OnFailure;
  events.interval = OnInterval;
  events.step_done = OnStepDone;
  events.warmed_up = OnWarmedUp;
  events.finished = OnFinished;
  events.progress = OnProgress;
  events.device_gone = OnDeviceGone;
  events.context = run;
  RunJob(job, run->plans, run->run->guard, events);
  std::lock_guard<std::mutex> held(run->lock);
  run->ended[index] = true;
  FlushLines(run);
}

// ---- The end of the run -----------------------------------------------------------

// The conclusion, at the end of the run or from the guard while a request
// is stuck in the driver (`stuck`). Then, the jobs still running are let
// finish their step first, for a bounded time; a job the guard holds
// changes nothing meanwhile.
int Conclude(void* command, CommandRun*, bool stuck) {
  JobsRun* run = (JobsRun*)command;
  std::unique_lock<std::mutex> held(run->lock);
  if (stuck) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelGraceMs);
    for (;;) {
      bool settled = true;
      for (size_t i = 0; i < run->jobs.size(); i++)
        settled = settled && (run->finished[i] || InRequest(*run, i));
      if (settled || run->changed.wait_until(held, deadline) == std::cv_status::timeout) break;
    }
    EndLinesOfStuckRun(run);
  }
  run->results = ConcludeJobs(run, stuck);
  PrintConclusion(run->run->human, run->jobs, run->results);
  return run->results.status;
}

// The results of one node, as a sweep's documents have them.
PerfResults OneNodeResults(const JobsResults& results) {
  PerfResults one;
  if (!results.rows.empty() && results.has_row[0]) one.rows.push_back(results.rows[0]);
  one.status = results.status;
  one.interrupted = results.interrupted;
  one.timed_out = results.timed_out;
  one.stuck = results.stuck;
  one.error = results.error;
  return one;
}

// A case per job. One node's shows the row of a step that began counting,
// as a sweep's cases do; several show a job's row once it counted one.
std::vector<JunitCase> JunitCases(const JobsRun& run, const CommandRun& command_run) {
  std::vector<JunitCase> cases;
  const std::string ending = RunEnding(command_run);
  for (size_t i = 0; i < run.jobs.size() && i < run.results.rows.size(); i++) {
    const StepRow& row = run.results.rows[i];
    bool shown = OneNode(run) ? run.results.has_row[i] : Counted(row);
    cases.push_back(JunitCaseOf(run.jobs[i], shown ? &row : nullptr, run.settings.size, ending));
  }
  return cases;
}

// Every document asked for, after a set-up failure too.
std::vector<ResultDocument> Documents(void* command, CommandRun* command_run) {
  JobsRun* run = (JobsRun*)command;
  const PerfSettings& s = run->settings;
  run->results.status = command_run->status;
  run->results.error = command_run->error;
  // A set-up the guard ended (an open over the limit, an interrupt) says
  // so, as a run it ended does.
  if (!command_run->concluded && command_run->guard) {
    run->results.interrupted = command_run->guard->interrupted.load();
    run->results.timed_out = command_run->guard->timed_out.load();
  }
  std::vector<ResultDocument> documents;
  const std::vector<const PerfJob*> jobs = DocumentJobs(run);
  if (!s.json.empty())
    documents.push_back(
        {s.json, OneNode(*run)
                     ? PerfJsonDocument(*command_run, s, *jobs[0], OneNodeResults(run->results))
                     : PerfJobsJsonDocument(*command_run, s, jobs, run->results)});
  // --csv is of one node alone.
  if (!s.csv.empty())
    documents.push_back({s.csv, PerfCsvDocument(OneNodeResults(run->results).rows)});
  if (!s.plot.empty())
    documents.push_back({s.plot, SvgRunPlotDocument(PlotOfRunTime(*command_run, s, jobs))});
  if (!s.interval_csv.empty()) {
    std::vector<IntervalSeries> series;
    for (const PerfJob* job : jobs) series.push_back({job->target.node, job->intervals.rows});
    documents.push_back({s.interval_csv, IntervalCsvDocument(series)});
  }
  if (!s.junit.empty())
    documents.push_back(
        {s.junit, RunJunitDocument(*command_run, "kdma_perf.run",
                                   command_run->concluded ? JunitCases(*run, *command_run)
                                                          : std::vector<JunitCase>())});
  return documents;
}

void PrintHead(const JobsRun& run) {
  const PerfSettings& s = run.settings;
  FILE* human = run.run->human;
  if (OneNode(run)) {
    PrintHead(human, s, run.jobs[0], run.run->interface_path);
    PrintIntervalHead(human);
    return;
  }
  std::string nodes;
  for (const PerfJob& job : run.jobs) {
    if (!nodes.empty()) nodes += ", ";
    nodes +=
        Formatted(kPerfJobsHeadNode, job.target.node.c_str(), DirectionName(job.target.direction));
  }
  PrintTo(human, kPerfJobsHead, CommandName(s.command), nodes.c_str(), run.run->interface_path);
  std::string length = s.transfers > 0
                           ? Formatted(kPerfForTransfers, (unsigned long long)s.transfers)
                           : Formatted(kPerfForSeconds, s.seconds);
  PrintTo(human, kPerfRunPlan, SizeText(s.size).c_str(), (unsigned long long)s.warmup,
          length.c_str(), s.interval_seconds);
  PrintTo(human, kPerfJobsIntervalHead);
  if (human) fflush(human);
}

bool Prepare(void* command, CommandRun* command_run, std::string* cause) {
  JobsRun* run = (JobsRun*)command;
  const PerfSettings& s = run->settings;
  for (const std::string& node : s.nodes) {
    run->jobs.emplace_back();
    run->jobs.back().target = TargetOf(s, node, command_run->human);
    run->jobs.back().target.buffer_size = s.size;
    // The intervals only for a document that shows them: the JSON, the
    // plot or the interval CSV; their latency for those and the log.
    const bool run_files = !s.plot.empty() || !s.interval_csv.empty();
    run->jobs.back().keep_intervals = !s.json.empty() || run_files;
    if (run_files || !s.json.empty() || !s.log.empty())
      run->jobs.back().interval_latency.reset(new LatencyHistogram());
  }
  std::vector<ObservedSeries> series;
  for (const PerfJob& job : run->jobs) series.push_back(SeriesOf(job));
  DeclareSeries(&command_run->observer, series);
  size_t count = run->jobs.size();
  run->finished.assign(count, false);
  run->thread_ids.assign(count, std::thread::id());
  run->ended.assign(count, false);
  run->intervals.assign(count, {});
  run->last_interval.assign(count, false);
  run->told.assign(count, IntervalRow());
  run->has_told.assign(count, false);
  run->gauge.assign(count, 0);
  run->unsettled.assign(count, false);
  // One node pins the whole process, as a sweep does; several, each job's
  // thread (JobThread).
  uint32_t pin_error = 0;
  if (OneNode(*run) && s.cpu >= 0 && !SysPinProcess(s.cpu, &pin_error)) {
    *cause = Formatted(kPerfPinFailed, s.cpu, (unsigned long)pin_error,
                       ErrorMeaningNote(pin_error).c_str());
    return false;
  }
  return true;
}

// Every node is opened, then each job's thread started and pinned; none
// runs until all are, and none at all when one could not be pinned.
bool Open(void* command, CommandRun* command_run, std::string* cause) {
  JobsRun* run = (JobsRun*)command;
  run->plans = PlansOf(run->settings, CounterFrequency(*command_run->backend));
  // Every node is open before any job starts: each shares its direction's
  // link with the others from the first transfer on.
  for (PerfJob& job : run->jobs) {
    JobTarget target = job.target;
    if (!OpenJob(&job, *command_run->backend, command_run->interface_path, target, cause,
                 command_run->guard)) {
      command_run->setup_hint =
          OpenFailureHint(*command_run->backend, command_run->interface_path, job.open_error);
      return false;
    }
    NoteDepth(command_run->human, job);
  }
  size_t count = run->jobs.size();
  for (size_t i = 0; i < count; i++) run->threads.emplace_back(JobThread, run, i);
  bool pinned;
  {
    std::unique_lock<std::mutex> held(run->lock);
    run->changed.wait(held, [run, count] { return run->ready == count; });
    pinned = run->pin_error.empty();
    if (!pinned) run->abandon = true;
  }
  if (pinned) return true;
  run->changed.notify_all();
  for (std::thread& thread : run->threads) thread.join();
  run->threads.clear();
  *cause = run->pin_error;
  return false;
}

void Head(void* command, CommandRun*) { PrintHead(*(JobsRun*)command); }

void Run(void* command, CommandRun*) {
  JobsRun* run = (JobsRun*)command;
  {
    std::lock_guard<std::mutex> held(run->lock);
    run->go = true;
  }
  run->changed.notify_all();
  for (std::thread& thread : run->threads) thread.join();
  run->threads.clear();
}

void Close(void* command) {
  JobsRun* run = (JobsRun*)command;
  // Threads waiting for a start that did not come (the run was interrupted
  // during the set-up) are let go.
  {
    std::lock_guard<std::mutex> held(run->lock);
    run->abandon = true;
  }
  run->changed.notify_all();
  for (std::thread& thread : run->threads) thread.join();
  run->threads.clear();
  for (PerfJob& job : run->jobs) CloseJob(&job);
}

ReportJson SettingsJson(void* command) { return PerfSettingsJson(((JobsRun*)command)->settings); }

ReportJson SummaryJson(void* command, CommandRun*) {
  const JobsRun* run = (const JobsRun*)command;
  const JobsResults& results = run->results;
  if (OneNode(*run)) return PerfSummaryJson(run->settings, OneNodeResults(results));
  ReportJson summary = ReportJson::object();
  ReportJson jobs = ReportJson::array();
  for (size_t i = 0; i < run->jobs.size() && i < results.rows.size(); i++)
    jobs.push_back(PerfJobJson(run->settings, run->jobs[i], i, results));
  summary["jobs"] = jobs;
  summary["aggregate"] = PerfAggregateJson(results);
  return summary;
}

// After the jobs' threads were joined.
bool Began(void* command) {
  bool began = false;
  for (const PerfJob& job : ((JobsRun*)command)->jobs) began = began || job.began;
  return began;
}

const CommandSteps kJobsRunSteps = {Prepare,   Open,  Head,         Run,         Conclude,
                                    Documents, Close, SettingsJson, SummaryJson, Began};

}  // namespace

int RunJobs(const PerfSettings& settings, const Backend& backend) {
  JobsRun run;
  run.settings = settings;
  CommandRun command_run;
  command_run.backend = &backend;
  command_run.settings = &run.settings;
  command_run.command_name = CommandName(run.settings.command);
  command_run.documents_on_standard_output = OutputOnStandardOutput(run.settings);
  run.run = &command_run;
  return RunCommand(kJobsRunSteps, &run, &command_run);
}
