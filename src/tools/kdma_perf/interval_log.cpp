#include "tools/kdma_perf/interval_log.h"

#include "report/units.h"

namespace {

// `row` as it stands after `before` (null: the step's start), spanning
// whatever lies between them.
IntervalRow Spanning(const IntervalRow* before, IntervalRow row) {
  double start = before ? before->elapsed_seconds : 0;
  uint64_t bytes = before ? before->bytes : 0;
  row.seconds = row.elapsed_seconds - start;
  row.mb_per_s = RateMBps(row.bytes - bytes, row.seconds);
  return row;
}

JobsIntervalRow SpanningLines(const JobsIntervalRow* before, const JobsIntervalRow& earlier,
                              const JobsIntervalRow& later) {
  double start = before ? before->elapsed_seconds : 0;
  double first = earlier.elapsed_seconds - start;
  double second = later.elapsed_seconds - earlier.elapsed_seconds;
  double both = first + second;
  JobsIntervalRow row = later;
  // Weighed by length: 100 MB/s over 1 s, then 400 over 3 s, give (100 + 1200) / 4 = 325. With no
  // time between them, the later line's rates stand.
  if (both > 0) {
    row.read_mb_per_s = (earlier.read_mb_per_s * first + later.read_mb_per_s * second) / both;
    row.write_mb_per_s = (earlier.write_mb_per_s * first + later.write_mb_per_s * second) / both;
  }
  row.total_mb_per_s = row.read_mb_per_s + row.write_mb_per_s;
  return row;
}

}  // namespace

void KeepInterval(IntervalLog* log, const IntervalRow& row, bool last) {
  std::vector<IntervalRow>& rows = log->rows;
  // The intervals since the last kept row are folded into the newest, so
  // that the newest is always the step as it stands: a step that ends on
  // an interval's end (no partial one follows) or that a stuck request
  // cuts short between two still ends with its totals.
  if (log->pending > 0)
    rows.back() = Spanning(rows.size() > 1 ? &rows[rows.size() - 2] : nullptr, row);
  else
    rows.push_back(log->span == 1 ? row : Spanning(rows.empty() ? nullptr : &rows.back(), row));
  log->pending++;
  if (log->pending < log->span && !last) return;
  log->pending = 0;
  if (rows.size() < kKeptIntervals || last) return;
  // Every second row stays, spanning the one before it too.
  std::vector<IntervalRow> merged;
  merged.reserve(rows.size() / 2);
  for (size_t i = 1; i < rows.size(); i += 2)
    merged.push_back(Spanning(merged.empty() ? nullptr : &merged.back(), rows[i]));
  rows.swap(merged);
  log->span *= 2;
}

void KeepJobsInterval(JobsIntervalLog* log, const JobsIntervalRow& row, bool last) {
  std::vector<JobsIntervalRow>& rows = log->rows;
  // A pending count above 0 means the newest row is still filling, so rows is not empty here.
  if (log->pending > 0) {
    // The lines since the last kept one are folded into the newest.
    JobsIntervalRow& held = rows.back();
    held = SpanningLines(rows.size() > 1 ? &rows[rows.size() - 2] : nullptr, held, row);
  } else {
    rows.push_back(row);
  }
  log->pending++;
  if (log->pending < log->span && !last) return;
  log->pending = 0;
  // Reached only with the newest line full, so the lines merged below have equal spans.
  if (rows.size() < kKeptIntervals || last) return;
  std::vector<JobsIntervalRow> merged;
  merged.reserve(rows.size() / 2);
  // Pairs are (0, 1), (2, 3) and so on; the even limit leaves no line without a partner.
  for (size_t i = 1; i < rows.size(); i += 2)
    merged.push_back(
        SpanningLines(merged.empty() ? nullptr : &merged.back(), rows[i - 1], rows[i]));
  rows.swap(merged);
  log->span *= 2;
}
