// What a run tells beside its lines: to its log (--log, run_log.h) and
// its metrics (--metrics, metrics_file.h), the two sinks of one record.
// The observer knows nothing of the run it watches but what it is handed:
// how to open (the paths, the run's start, whom to tell when a line cannot
// be written) and, at the start and the end, a record of the run as it
// stands. The command skeleton opens it and hands it those records; a
// command calls it at its interval, size, pass and failure boundaries,
// from any of its threads, never per transfer. Without --log and --metrics
// every call is next to nothing.
#ifndef KDMA_PERF_RUN_OBSERVER_H
#define KDMA_PERF_RUN_OBSERVER_H

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "report/histogram.h"
#include "report/json.h"
#include "tools/kdma_perf/metrics_file.h"
#include "tools/kdma_perf/run_log.h"

// Which of the observer's files could not be written.
enum class ObserverSink { kLog = 1, kMetrics = 2 };

// What the observer is told when it opens.
struct ObserverOpening {
  std::string log;  // --log's path; empty: none
  bool fsync = false;
  std::string metrics;    // --metrics' path; empty: none
  FILE* human = nullptr;  // told of a wait for the log's reader; null: nobody
  // The run's start: a line's elapsed time counts from it.
  std::chrono::steady_clock::time_point started;
  // Asked every 20 ms while the log, a named pipe, waits for its reader;
  // true gives up. Null: the wait is the system's own.
  bool (*stopped)(void* context) = nullptr;
  // Called once, under the observer's lock (it must take no lock), when a
  // line or a state could not be written: the run should stop, for a soak
  // run that goes on unwatched would lose its record. Null: nobody.
  void (*stop)(void* context, ObserverSink unwritten) = nullptr;
  void* context = nullptr;
};

// The run as the start line and the metrics show it.
struct ObservedRun {
  std::string command;  // "run", "sweep", ...
  std::string device;   // the interface path; empty: none found
  // The start line's fields: the document's shared ones, then "settings".
  ReportJson fields;
};

// How the run ended, for the end line and the final metrics.
struct ObservedEnd {
  int status = 0;
  std::string ending;  // how it was cut short, or why it stopped; empty: null
  std::string error;   // why it could not start; empty: null
  ReportJson summary;  // its figures; null: none
};

struct RunObserver {
  std::mutex lock;          // the innermost of a run's locks
  ObserverOpening opening;  // opening.metrics empty: no metrics
  RunLog log;
  bool metrics_failed = false;
  bool metrics_written = false;
  std::chrono::steady_clock::time_point metrics_at;  // when it was last replaced
  bool started = false;
  bool ended = false;
  bool stop_told = false;
  std::string command;  // as the start or the end was handed them
  std::string device;
  int status = 0;                      // once ended
  std::vector<ObservedSeries> series;  // in the order the command gives them
};

// Whether the run has a log or metrics at all.
bool Observed(const RunObserver& observer);

// The command's series, node and direction each, before the run starts.
void DeclareSeries(RunObserver* observer, const std::vector<ObservedSeries>& series);

// A line of the log, {"type": type, "time": ..., "elapsed": ..., then
// `fields`' own}.
void ObserveLine(RunObserver* observer, const char* type, const ReportJson& fields);

// Series `index` as it stands: its figures and the latency of `latency`
// and `more` (null: none) together.
void UpdateSeries(RunObserver* observer, size_t index, const ObservedFigures& figures,
                  const LatencyHistogram& latency, const LatencyHistogram* more = nullptr);

// The metrics file replaced with the series as they stand, unless it was
// less than kMetricsLeastSeconds ago: the next one then shows them.
void PublishMetrics(RunObserver* observer);

// Replacing the file costs some 300 us on ext4, which forces its data out
// on a rename over a file: at --interval 0.001 that would be a third of
// every interval. A collector is scraped every few seconds; ten states a
// second are more than it reads.
constexpr double kMetricsLeastSeconds = 0.1;

// ---- For the one that runs the command ------------------------------------------

// The log opened. False with the cause (no "Error: ", no line end), or
// with none when `opening.stopped` ended the wait for a named pipe's reader.
bool OpenObserver(RunObserver* observer, const ObserverOpening& opening, std::string* cause);
// The start line and the first metrics; once, the first call writes it.
void ObserveStart(RunObserver* observer, const ObservedRun& run);
// The end line and the final metrics; the start first (of `run`) if it
// was not written. Once.
void ObserveEnd(RunObserver* observer, const ObservedRun& run, const ObservedEnd& end);
// The path of the log or the metrics when a line or a state of them could
// not be written; empty when every one was.
std::string ObserverFailure(RunObserver* observer);
void CloseObserver(RunObserver* observer);

#endif
