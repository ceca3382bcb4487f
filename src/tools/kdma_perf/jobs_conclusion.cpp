#include "tools/kdma_perf/jobs_conclusion.h"

#include "report/units.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/report_text.h"

namespace {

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

}  // namespace

bool Counted(const StepRow& row) { return row.transfers + row.failed + row.warmup_failed > 0; }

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
