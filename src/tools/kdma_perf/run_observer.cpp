#include "tools/kdma_perf/run_observer.h"

#include "core/watchdog.h"
#include "report/result_files.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"

namespace {

// The fields every command's document starts with.
ReportJson StartFields(const CommandRun& run) {
  return DocumentFields(DocumentRunOf(run, run.command_name));
}

ReportJson LineOf(const CommandRun& run, const char* type, const ReportJson& fields) {
  return LogLineOf(type, RunSeconds(run), fields);
}

// Under the observer's lock, after a line or a state was written: one that
// could not be ends the run as a closed standard output does, for a soak
// run that goes on unwatched would lose its record (the figures are kept
// in its documents).
void StopIfUnwritten(CommandRun* run) {
  const RunObserver& o = run->observer;
  if (!o.log.failed && !o.metrics_failed) return;
  int expected = 0;
  if (!run->observer_unwritten.compare_exchange_strong(expected, o.log.failed ? 1 : 2)) return;
  if (run->guard) run->guard->stop.store(true);
}

// Under the observer's lock.
void WriteMetrics(CommandRun* run) {
  RunObserver& o = run->observer;
  if (o.metrics.empty()) return;
  MetricsRun facts;
  facts.command = run->command_name;
  facts.device = run->interface_path;
  facts.running = !o.ended;
  facts.status = run->status;
  // Replaced whole: a collector reading it meanwhile sees the earlier
  // state or this one.
  if (!WriteSnapshotFile(o.metrics, MetricsText(facts, o.series))) o.metrics_failed = true;
  o.metrics_written = true;
  o.metrics_at = std::chrono::steady_clock::now();
  StopIfUnwritten(run);
}

// The command's settings, before the observer's lock: a command may take
// its own lock for them.
ReportJson SettingsOf(CommandRun* run) {
  const CommandSteps* steps = run->steps;
  return steps && steps->settings_json ? steps->settings_json(run->command) : ReportJson();
}

// Under the observer's lock.
void Start(CommandRun* run, const ReportJson& settings) {
  RunObserver& o = run->observer;
  if (o.started) return;
  o.started = true;
  ReportJson fields = StartFields(*run);
  fields["settings"] = settings;
  WriteLogLine(&o.log, LineOf(*run, "start", fields));
  StopIfUnwritten(run);
  WriteMetrics(run);
}

// An interrupt ends the wait for the log's reader.
bool RunStopped(void* context) { return StopRequested(((CommandRun*)context)->guard); }

}  // namespace

bool Observed(const CommandRun& run) {
  return run.observer.log.file != nullptr || !run.observer.metrics.empty();
}

void DeclareSeries(CommandRun* run, const std::vector<ObservedSeries>& series) {
  std::lock_guard<std::mutex> held(run->observer.lock);
  run->observer.series = series;
}

void ObserveLine(CommandRun* run, const char* type, const ReportJson& fields) {
  if (!run->observer.log.file) return;
  std::lock_guard<std::mutex> held(run->observer.lock);
  WriteLogLine(&run->observer.log, LineOf(*run, type, fields));
  StopIfUnwritten(run);
}

void UpdateSeries(CommandRun* run, size_t index, const ObservedFigures& figures,
                  const LatencyHistogram& latency, const LatencyHistogram* more) {
  if (run->observer.metrics.empty()) return;
  std::lock_guard<std::mutex> held(run->observer.lock);
  if (index >= run->observer.series.size()) return;
  ObservedSeries& s = run->observer.series[index];
  s.figures = figures;
  s.latency = latency;
  if (more) HistogramMerge(&s.latency, *more);
}

void PublishMetrics(CommandRun* run) {
  if (run->observer.metrics.empty()) return;
  std::lock_guard<std::mutex> held(run->observer.lock);
  RunObserver& o = run->observer;
  double since =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - o.metrics_at).count();
  if (o.metrics_written && since < kMetricsLeastSeconds) return;
  WriteMetrics(run);
}

bool OpenObserver(CommandRun* run, std::string* cause) {
  const CommonSettings& s = *run->settings;
  run->observer.metrics = s.metrics;
  if (s.log.empty()) return true;
  RunLogOpening how;
  how.human = run->human;
  how.stopped = RunStopped;
  how.context = run;
  return OpenRunLog(&run->observer.log, s.log, s.fsync, cause, how);
}

void ObserveStart(CommandRun* run) {
  if (!Observed(*run)) return;
  const ReportJson settings = SettingsOf(run);
  std::lock_guard<std::mutex> held(run->observer.lock);
  Start(run, settings);
}

void ObserveEnd(CommandRun* run) {
  if (!Observed(*run)) return;
  // The summary takes the command's own locks: before the observer's.
  ReportJson fields = ReportJson::object();
  fields["status"] = run->status;
  const std::string ending = RunEnding(*run);
  fields["ending"] = TextOrNull(ending.empty() ? run->stopped : ending);
  fields["error"] = TextOrNull(run->error);
  const CommandSteps* steps = run->steps;
  fields["summary"] = steps && steps->summary_json && run->concluded
                          ? steps->summary_json(run->command, run)
                          : ReportJson();
  const ReportJson settings = SettingsOf(run);
  std::lock_guard<std::mutex> held(run->observer.lock);
  RunObserver& o = run->observer;
  if (o.ended) return;
  Start(run, settings);
  o.ended = true;
  WriteLogLine(&o.log, LineOf(*run, "end", fields));
  WriteMetrics(run);
}

std::string ObserverFailure(CommandRun* run) {
  std::lock_guard<std::mutex> held(run->observer.lock);
  if (run->observer.log.failed) return run->settings->log;
  if (run->observer.metrics_failed) return run->settings->metrics;
  return "";
}

void CloseObserver(CommandRun* run) {
  std::lock_guard<std::mutex> held(run->observer.lock);
  CloseRunLog(&run->observer.log);
}
