#include "tools/kdma_perf/jobs_run.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/ascii.h"
#include "core/discovery.h"
#include "core/watchdog.h"
#include "report/csv.h"
#include "report/junit.h"
#include "report/units.h"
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
#include "tools/kdma_perf/sweep_run.h"
#include "tools/kdma_perf/throughput_job.h"

namespace {

// How often a waiting job thread looks whether the run is stopping.
constexpr std::chrono::milliseconds kBarrierPoll(5);

struct JobsRun {
  PerfSettings settings;
  CommandRun* run = nullptr;
  std::deque<PerfJob> jobs;  // in the nodes' order; a job's address never changes
  std::vector<StepPlan> plans;
  JobsResults results;
  std::vector<std::thread> threads;  // started before the guard, to be pinned

  // Shared by the job threads, under `lock`.
  std::mutex lock;
  std::condition_variable changed;
  size_t ready = 0;  // threads pinned (or not to be) and waiting for the start
  std::string pin_error;
  bool told_pattern = false;  // the pattern's hint was given
  bool go = false;
  bool abandon = false;  // a job could not be pinned: none runs
  size_t warmed = 0;     // jobs past their warm-up
  std::vector<bool> finished;
  std::vector<std::thread::id> thread_ids;  // each job's thread, once it started
  std::vector<bool> ended;                  // its thread is past RunJob
  // Each job's rows not yet in a line, and whether its last is among them.
  std::vector<std::deque<IntervalRow>> intervals;
  std::vector<bool> last_interval;
  // Each job's latest row in a line: the totals a job that ended counts in
  // the lines after it (with a stuck request, its step's counts lack the
  // failed transfer in the driver).
  std::vector<IntervalRow> told;
  std::vector<bool> has_told;
  // Each job's latest interval MB/s, for its metrics; its thread's own.
  std::vector<double> gauge;
  JobsIntervalLog lines;  // kept with --json alone
  // Jobs the report of a stuck request found still running (Conclude), and
  // what stands in for each in the documents: its node, no intervals.
  std::vector<bool> unsettled;
  std::deque<PerfJob> stand_ins;
  LatencyHistogram no_latency;
};

// A job's row from its last line told (none: nothing counted), for a job
// whose own counts cannot be read.
StepRow RowOfLine(const PerfJob& job, const IntervalRow* line) {
  StepRow row;
  row.size = job.target.buffer_size;
  row.complete = false;
  if (!line) return row;
  row.transfers = line->transfers;
  row.failed = line->failed;
  row.bytes = line->bytes;
  row.seconds = line->elapsed_seconds;
  row.mb_per_s = line->total_mb_per_s;
  row.transfers_per_s =
      row.transfers == 0
          ? 0
          : (double)row.transfers /
                (row.seconds > kShortestElapsedSeconds ? row.seconds : kShortestElapsedSeconds);
  return row;
}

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

size_t IndexOf(const JobsRun& run, const PerfJob& job) {
  for (size_t i = 0; i < run.jobs.size(); i++)
    if (&run.jobs[i] == &job) return i;
  return 0;
}

// Whether the job's thread is stopped in a request and changes nothing
// more: the guard holds it, or it is the calling thread, reporting a stuck
// request of its own queue. Under the run's lock.
bool InRequest(const JobsRun& run, size_t index) {
  return Held(&run.jobs[index].watch) || run.thread_ids[index] == std::this_thread::get_id();
}

// A run of one node prints the node's own lines, as a sweep does, where
// several print lines of all of them.
bool OneNode(const JobsRun& run) { return run.jobs.size() == 1; }

// ---- Interval lines -------------------------------------------------------------

// A line of all the jobs for the log: as the document's intervals have it.
ReportJson AggregateLineJson(const JobsIntervalRow& line, bool last) {
  ReportJson fields = ReportJson::object();
  fields["aggregate"] = true;
  const ReportJson row = JobsIntervalsJson({line})[0];
  for (auto field = row.begin(); field != row.end(); ++field) fields[field.key()] = *field;
  fields["last"] = last;
  return fields;
}

// One node: its intervals are the lines. Under the run's lock.
void FlushOwnLines(JobsRun* run) {
  for (std::deque<IntervalRow>& rows = run->intervals[0]; !rows.empty(); rows.pop_front()) {
    run->told[0] = rows.front();
    run->has_told[0] = true;
    PrintInterval(run->run->human, rows.front());
    FlushHuman(run->run);
  }
}

// Prints every line each job has reached, or ended before: a line is the
// next interval of every job that had one; a job that ended counts its
// totals in the lines after its last. Under the run's lock.
void FlushLines(JobsRun* run) {
  if (OneNode(*run)) return FlushOwnLines(run);
  for (;;) {
    bool any = false;
    bool last = true;  // the run's last line: no job has more to come
    for (size_t j = 0; j < run->jobs.size(); j++) {
      if (!run->intervals[j].empty())
        any = true;
      else if (!run->ended[j])
        return;
      if (run->intervals[j].size() > 1 || !run->ended[j] ||
          (run->intervals[j].size() == 1 && !run->last_interval[j]))
        last = false;
    }
    if (!any) return;
    JobsIntervalRow line;
    for (size_t j = 0; j < run->jobs.size(); j++) {
      const PerfJob& job = run->jobs[j];
      if (!run->intervals[j].empty()) {
        const IntervalRow& row = run->intervals[j].front();
        if (row.elapsed_seconds > line.elapsed_seconds) line.elapsed_seconds = row.elapsed_seconds;
        (job.target.direction == kDirectionRead ? line.read_mb_per_s : line.write_mb_per_s) +=
            row.mb_per_s;
        line.transfers += row.transfers;
        line.failed += row.failed;
      } else if (run->has_told[j]) {
        line.transfers += run->told[j].transfers;
        line.failed += run->told[j].failed;
      } else {
        line.transfers += job.step.transfers;
        line.failed += job.step.failed;
      }
    }
    line.total_mb_per_s = line.read_mb_per_s + line.write_mb_per_s;
    for (size_t j = 0; j < run->jobs.size(); j++) {
      std::deque<IntervalRow>& rows = run->intervals[j];
      if (rows.empty()) continue;
      run->told[j] = rows.front();
      run->has_told[j] = true;
      rows.pop_front();
    }
    if (!run->settings.json.empty()) KeepJobsInterval(&run->lines, line, last);
    if (Observed(run->run->observer))
      ObserveLine(&run->run->observer, "interval", AggregateLineJson(line, last));
    PrintTo(run->run->human, kPerfJobsInterval, line.elapsed_seconds, line.read_mb_per_s,
            line.write_mb_per_s, line.total_mb_per_s, (unsigned long long)line.transfers,
            (unsigned long long)line.failed);
    FlushHuman(run->run);
  }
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

// While a request is stuck: a job the guard holds gets its last, partial
// interval, as its step would have ended with it, and the lines are
// printed up to the run's last, so that they add up to the results. A job
// that finished has told every interval; one still running past the
// grace period is left as it is, and so are the lines after it. Under the
// run's lock.
void EndLinesOfStuckRun(JobsRun* run) {
  std::vector<std::pair<size_t, StepRow>> stuck;
  for (size_t i = 0; i < run->jobs.size(); i++) {
    PerfJob& job = run->jobs[i];
    if (run->finished[i]) {
      run->ended[i] = true;
      continue;
    }
    if (!InRequest(*run, i)) continue;
    IntervalRow last;
    const StepRow row = RowOfStep(job, false, TimedOut(&job.watch));
    if (StuckInterval(job, row, &last)) {
      if (job.interval_latency)
        TakeIntervalLatency(job.step.latency, job.interval_latency.get(), &last);
      if (job.keep_intervals) KeepInterval(&job.intervals, last, true);
      if (Observed(run->run->observer))
        ObserveLine(&run->run->observer, "interval", IntervalJson(job, last, true));
      run->intervals[i].push_back(last);
      run->last_interval[i] = true;
    }
    run->ended[i] = true;
    stuck.push_back({i, row});
  }
  FlushLines(run);
  // Such a job never reported its step's end: the final metrics count its
  // row, the transfer in the driver in it, as the documents do.
  if (!Observed(run->run->observer)) return;
  for (const std::pair<size_t, StepRow>& one : stuck) {
    ObservedFigures figures;
    AddRow(&figures, one.second);
    if (run->has_told[one.first]) figures.bytes_per_second = run->told[one.first].mb_per_s * 1e6;
    UpdateSeries(&run->run->observer, one.first, figures, run->jobs[one.first].step.latency);
  }
}

void Add(AggregateRow* into, LatencyHistogram* merged, const StepRow& row,
         const LatencyHistogram& latency) {
  into->jobs++;
  into->transfers += row.transfers;
  into->failed += row.failed;
  into->mismatched += row.mismatched;
  into->bytes += row.bytes;
  into->warmup_failed += row.warmup_failed;
  if (row.seconds > into->seconds) into->seconds = row.seconds;
  into->mb_per_s += row.mb_per_s;
  into->transfers_per_s += row.transfers_per_s;
  HistogramMerge(merged, latency);
}

bool Counted(const StepRow& row) { return row.transfers + row.failed + row.warmup_failed > 0; }

// The results and the status: at the end of the run, or while a request
// is stuck in the driver (`stuck`). Under the run's lock.
JobsResults ConcludeJobs(JobsRun* run, bool stuck) {
  const PerfSettings& s = run->settings;
  const RunGuard& guard = *run->run->guard;
  JobsResults results;
  results.interrupted = guard.interrupted.load();
  results.timed_out = guard.timed_out.load();
  results.stuck = stuck;
  LatencyHistogram read_latency, write_latency, total_latency;
  uint64_t attempted = 0;
  bool failed = results.interrupted || results.timed_out || stuck;
  for (size_t i = 0; i < run->jobs.size(); i++) {
    const PerfJob& job = run->jobs[i];
    StepRow row;
    bool has_row = true;
    const LatencyHistogram* latency = &job.step.latency;
    if (stuck && !run->finished[i] && !InRequest(*run, i)) {
      // Still running on its thread, neither ended nor in a request (held
      // up by a stream, say): what it writes is not read. It counts as its
      // last line told, and its document shows no interval of its own.
      run->unsettled[i] = true;
      row = RowOfLine(job, run->has_told[i] ? &run->told[i] : nullptr);
      has_row = Counted(row);
      latency = &run->no_latency;
    } else if (!run->finished[i]) {
      // In the driver: the transfer there failed if it ran over its limit.
      row = RowOfStep(job, false, TimedOut(&job.watch));
      has_row = Counted(row);
    } else if (!job.rows.empty()) {
      row = job.rows.back();
    } else {
      row.size = job.step.size;
      row.complete = false;
      has_row = false;
    }
    results.rows.push_back(row);
    results.has_row.push_back(has_row);
    attempted += row.transfers + row.failed;
    failed = failed || row.failed > 0;
    bool read = job.target.direction == kDirectionRead;
    Add(read ? &results.read : &results.write, read ? &read_latency : &write_latency, row,
        *latency);
    Add(&results.total, &total_latency, row, *latency);
  }
  results.read.latency = FiguresOf(read_latency);
  results.write.latency = FiguresOf(write_latency);
  results.total.latency = FiguresOf(total_latency);
  results.has_read = results.read.jobs > 0;
  results.has_write = results.write.jobs > 0;
  results.intervals = run->lines;
  RunStop& stop = results.stop;
  stop.interrupted = results.interrupted;
  stop.timed_out = results.timed_out;
  stop.device_gone = run->run->device_gone.load();
  stop.timeout_ms = s.timeout_ms;
  stop.size = s.size;
  // One node counts the transfers its step ended, as a sweep does: a
  // transfer stuck in the driver is not among them.
  stop.attempted =
      OneNode(*run) ? run->jobs[0].step.transfers + run->jobs[0].step.failed : attempted;
  failed = failed || stop.device_gone;
  results.status = failed ? kPerfStatusFailed : kPerfStatusPassed;
  return results;
}

void PrintLatency(FILE* stream, const LatencyFigures& l) {
  PrintTo(stream, "%s", kPerfIndent);
  if (l.any)
    PrintTo(stream, kPerfSummaryLatency, l.min_us, l.p50_us, l.p90_us, l.p99_us, l.p999_us,
            l.max_us, l.mean_us);
  else
    PrintTo(stream, kPerfSummaryNoLatency);
}

void PrintAggregate(FILE* stream, const char* name, const AggregateRow& a) {
  PrintTo(stream, kPerfAggregateSummary, name, (unsigned long long)a.jobs, a.jobs == 1 ? "" : "s",
          (unsigned long long)a.transfers, (unsigned long long)a.failed, a.mb_per_s,
          a.transfers_per_s);
  PrintLatency(stream, a.latency);
}

// The lines after the intervals: the stop, then one node's summary, or
// each job's and the aggregates of several.
void PrintConclusion(FILE* human, const std::deque<PerfJob>& jobs, const JobsResults& results) {
  PrintStop(human, results.stop);
  if (jobs.size() == 1) {
    if (results.has_row[0]) PrintSummary(human, results.rows[0]);
    return;
  }
  for (size_t i = 0; i < jobs.size(); i++) {
    const PerfJob& job = jobs[i];
    const StepRow& row = results.rows[i];
    PrintTo(human, kPerfJobSummary, job.target.node.c_str(), DirectionName(job.target.direction),
            SizeText(row.size).c_str(), (unsigned long long)row.transfers,
            (unsigned long long)row.failed, row.seconds, row.mb_per_s, row.transfers_per_s);
    PrintLatency(human, row.latency);
  }
  if (results.has_read) PrintAggregate(human, DirectionName(kDirectionRead), results.read);
  if (results.has_write) PrintAggregate(human, DirectionName(kDirectionWrite), results.write);
  PrintAggregate(human, kPerfTotal, results.total);
}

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
  if (!command_run->concluded && command_run->guard)
    run->results.interrupted = command_run->guard->interrupted.load();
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
