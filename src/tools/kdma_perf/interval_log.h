// The interval rows a result document keeps of a run, in memory bounded
// whatever the run's length: every row up to kKeptIntervals; past that,
// neighbours are merged in pairs, so that a kept row spans two printed
// intervals, then four, and so on. The transfers, failures and bytes so far
// stay exact in every kept row, the last row is always kept, and so the
// rows still add up to the run's results.
#ifndef KDMA_PERF_INTERVAL_LOG_H
#define KDMA_PERF_INTERVAL_LOG_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/figures.h"

// 10000 rows are a few hundred kilobytes in memory and about 2 MB of JSON:
// every row of an hour's run at one a second, or of 10 s at the shortest
// interval.
constexpr size_t kKeptIntervals = 10000;

struct IntervalLog {
  std::vector<IntervalRow> rows;
  uint64_t span = 1;     // printed intervals per kept row
  uint64_t pending = 0;  // printed intervals since the last kept row
};

// Takes the next printed row of a step; `last` (the step's final, partial
// interval) is kept whatever the span.
void KeepInterval(IntervalLog* log, const IntervalRow& row, bool last);

// The same for the lines of several jobs; a merged line's MB/s are the
// mean of its lines', weighed by their length.
struct JobsIntervalLog {
  std::vector<JobsIntervalRow> rows;
  uint64_t span = 1;
  uint64_t pending = 0;
};

void KeepJobsInterval(JobsIntervalLog* log, const JobsIntervalRow& row, bool last);

#endif
