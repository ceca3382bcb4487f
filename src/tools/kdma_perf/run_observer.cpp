#include "tools/kdma_perf/run_observer.h"

#include "report/result_files.h"

namespace {

ReportJson LineOf(const RunObserver& o, const char* type, const ReportJson& fields) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - o.opening.started).count();
  return LogLineOf(type, elapsed, fields);
}

// Under the observer's lock, after a line or a state was written: one that
// could not be ends the run as a closed standard output does (the figures
// are kept in its documents).
void StopIfUnwritten(RunObserver* o) {
  if (!o->log.failed && !o->metrics_failed) return;
  if (o->stop_told) return;
  o->stop_told = true;
  if (o->opening.stop)
    o->opening.stop(o->opening.context,
                    o->log.failed ? ObserverSink::kLog : ObserverSink::kMetrics);
}

// Under the observer's lock.
void WriteMetrics(RunObserver* o) {
  if (o->opening.metrics.empty()) return;
  MetricsRun facts;
  facts.command = o->command;
  facts.device = o->device;
  facts.running = !o->ended;
  facts.status = o->status;
  // Replaced whole: a collector reading it meanwhile sees the earlier
  // state or this one.
  if (!WriteSnapshotFile(o->opening.metrics, MetricsText(facts, o->series)))
    o->metrics_failed = true;
  o->metrics_written = true;
  o->metrics_at = std::chrono::steady_clock::now();
  StopIfUnwritten(o);
}

// Under the observer's lock.
void Start(RunObserver* o, const ObservedRun& run) {
  if (o->started) return;
  o->started = true;
  o->command = run.command;
  o->device = run.device;
  WriteLogLine(&o->log, LineOf(*o, "start", run.fields));
  StopIfUnwritten(o);
  WriteMetrics(o);
}

}  // namespace

bool Observed(const RunObserver& observer) {
  return observer.log.file != nullptr || !observer.opening.metrics.empty();
}

void DeclareSeries(RunObserver* observer, const std::vector<ObservedSeries>& series) {
  std::lock_guard<std::mutex> held(observer->lock);
  observer->series = series;
}

void ObserveLine(RunObserver* observer, const char* type, const ReportJson& fields) {
  if (!observer->log.file) return;
  std::lock_guard<std::mutex> held(observer->lock);
  WriteLogLine(&observer->log, LineOf(*observer, type, fields));
  StopIfUnwritten(observer);
}

void UpdateSeries(RunObserver* observer, size_t index, const ObservedFigures& figures,
                  const LatencyHistogram& latency, const LatencyHistogram* more) {
  if (observer->opening.metrics.empty()) return;
  std::lock_guard<std::mutex> held(observer->lock);
  if (index >= observer->series.size()) return;
  ObservedSeries& s = observer->series[index];
  s.figures = figures;
  s.latency = latency;
  if (more) HistogramMerge(&s.latency, *more);
}

void PublishMetrics(RunObserver* observer) {
  if (observer->opening.metrics.empty()) return;
  std::lock_guard<std::mutex> held(observer->lock);
  double since =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - observer->metrics_at)
          .count();
  if (observer->metrics_written && since < kMetricsLeastSeconds) return;
  WriteMetrics(observer);
}

bool OpenObserver(RunObserver* observer, const ObserverOpening& opening, std::string* cause) {
  {
    std::lock_guard<std::mutex> held(observer->lock);
    observer->opening = opening;
  }
  if (opening.log.empty()) return true;
  RunLogOpening how;
  how.human = opening.human;
  how.stopped = opening.stopped;
  how.context = opening.context;
  return OpenRunLog(&observer->log, opening.log, opening.fsync, cause, how);
}

void ObserveStart(RunObserver* observer, const ObservedRun& run) {
  if (!Observed(*observer)) return;
  std::lock_guard<std::mutex> held(observer->lock);
  Start(observer, run);
}

void ObserveEnd(RunObserver* observer, const ObservedRun& run, const ObservedEnd& end) {
  if (!Observed(*observer)) return;
  ReportJson fields = ReportJson::object();
  fields["status"] = end.status;
  fields["ending"] = TextOrNull(end.ending);
  fields["error"] = TextOrNull(end.error);
  fields["summary"] = end.summary;
  std::lock_guard<std::mutex> held(observer->lock);
  if (observer->ended) return;
  Start(observer, run);
  observer->ended = true;
  observer->status = end.status;
  WriteLogLine(&observer->log, LineOf(*observer, "end", fields));
  WriteMetrics(observer);
}

std::string ObserverFailure(RunObserver* observer) {
  std::lock_guard<std::mutex> held(observer->lock);
  if (observer->log.failed) return observer->opening.log;
  if (observer->metrics_failed) return observer->opening.metrics;
  return "";
}

void CloseObserver(RunObserver* observer) {
  std::lock_guard<std::mutex> held(observer->lock);
  CloseRunLog(&observer->log);
}
