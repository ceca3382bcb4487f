// What a run tells beside its lines: to its log (--log, run_log.h) and
// its metrics (--metrics, metrics_file.h), the two sinks of one record.
// The skeleton (command_run.h) calls it at the start and the end; a
// command at its interval, size, pass and failure boundaries, from any of
// its threads, never per transfer. Without --log and --metrics every call
// is next to nothing.
#ifndef KDMA_PERF_RUN_OBSERVER_H
#define KDMA_PERF_RUN_OBSERVER_H

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "report/histogram.h"
#include "report/json.h"
#include "tools/kdma_perf/metrics_file.h"
#include "tools/kdma_perf/run_log.h"

struct CommandRun;

struct RunObserver {
  std::mutex lock;  // the innermost of a run's locks
  RunLog log;
  std::string metrics;  // the file's path; empty: none
  bool metrics_failed = false;
  bool metrics_written = false;
  std::chrono::steady_clock::time_point metrics_at;  // when it was last replaced
  bool started = false;
  bool ended = false;
  std::vector<ObservedSeries> series;  // in the order the command gives them
};

// Whether the run has a log or metrics at all.
bool Observed(const CommandRun& run);

// The command's series, node and direction each, before the run starts.
void DeclareSeries(CommandRun* run, const std::vector<ObservedSeries>& series);

// A line of the log, {"type": type, "time": ..., "elapsed": ..., then
// `fields`' own}.
void ObserveLine(CommandRun* run, const char* type, const ReportJson& fields);

// Series `index` as it stands: its figures and the latency of `latency`
// and `more` (null: none) together.
void UpdateSeries(CommandRun* run, size_t index, const ObservedFigures& figures,
                  const LatencyHistogram& latency, const LatencyHistogram* more = nullptr);

// The metrics file replaced with the series as they stand, unless it was
// less than kMetricsLeastSeconds ago: the next one then shows them.
void PublishMetrics(CommandRun* run);

// Replacing the file costs some 300 us on ext4, which forces its data out
// on a rename over a file: at --interval 0.001 that would be a third of
// every interval. A collector is scraped every few seconds; ten states a
// second are more than it reads.
constexpr double kMetricsLeastSeconds = 0.1;

// ---- For the skeleton ----------------------------------------------------------

// After the result files' checks: the log opened. False with the cause,
// or with none when an interrupt ended the wait for a named pipe's reader.
bool OpenObserver(CommandRun* run, std::string* cause);
// The start line (the document's fields and the settings) and the first
// metrics; once, the first call writes it.
void ObserveStart(CommandRun* run);
// The end line (the status, how the run ended and the summary) and the
// final metrics; the start first if it was not written. Once.
void ObserveEnd(CommandRun* run);
// The path of the log or the metrics when a line or a state of them could
// not be written; empty when every one was.
std::string ObserverFailure(CommandRun* run);
void CloseObserver(CommandRun* run);

#endif
