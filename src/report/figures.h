// The figures a report is made of: a step's row, an interval's, the rows
// of several jobs as one, and a failed transfer. The commands fill them;
// every writer (text, JSON, CSV, SVG, JUnit) reads them the same way.
#ifndef KDMA_REPORT_FIGURES_H
#define KDMA_REPORT_FIGURES_H

#include <cstddef>
#include <cstdint>

#include "core/transfer.h"
#include "core/verify.h"
#include "report/histogram.h"

struct LatencyFigures {
  bool any = false;  // no figures without a successful transfer
  double min_us = 0, p50_us = 0, p90_us = 0, p99_us = 0, p999_us = 0, max_us = 0, mean_us = 0;
};

// The figures of a histogram of nanoseconds, in microseconds.
LatencyFigures FiguresOf(const LatencyHistogram& latency);

// What went wrong with one transfer.
struct TransferFailure {
  bool warmup = false;
  uint64_t index = 0;  // among the step's warm-up or counted transfers, from 1
  uint32_t size = 0;
  TransferResult result;
  uint64_t mismatches = 0;  // bytes off the pattern
  PatternMismatch first = {0, 0, 0};
  // The mismatching bytes are the pattern all the same, begun at begun_at.
  bool begun_elsewhere = false;
  uint8_t begun_at = 0;
};

// A step as it is reported.
struct StepRow {
  uint64_t size = 0;
  uint64_t transfers = 0;
  uint64_t failed = 0;
  uint64_t mismatched = 0;
  uint64_t bytes = 0;
  uint64_t warmup_failed = 0;
  // With several requests in flight: those the run's end cancelled, and
  // those the driver did not give back after that, counted in neither.
  uint32_t iodepth = 1;
  bool several_depths = false;  // the row is one of a sweep at several depths
  uint64_t cancelled = 0;
  uint64_t stuck = 0;
  double seconds = 0;  // counter time from the first counted transfer's start to the last's end
  double mb_per_s = 0;
  double transfers_per_s = 0;
  LatencyFigures latency;
  bool complete = true;  // false: the run ended during the step
  bool has_failure = false;
  TransferFailure first_failure;
};

// One interval line of a step; transfers, failed and bytes so far.
struct IntervalRow {
  double elapsed_seconds = 0;
  double seconds = 0;
  double mb_per_s = 0;
  double total_mb_per_s = 0;
  uint64_t transfers = 0;
  uint64_t failed = 0;
  uint64_t bytes = 0;
  // The interval's own latency, for a plot and the interval files (none
  // without a successful transfer in it, nor when no such file is written).
  bool has_latency = false;
  double p50_us = 0, p99_us = 0, max_us = 0;
};

// The figures of several jobs as one: a direction's, or all of them.
struct AggregateRow {
  size_t jobs = 0;
  uint64_t transfers = 0;
  uint64_t failed = 0;
  uint64_t mismatched = 0;
  uint64_t bytes = 0;
  uint64_t warmup_failed = 0;
  double seconds = 0;          // the longest job's
  double mb_per_s = 0;         // the sum of the jobs' own
  double transfers_per_s = 0;  // likewise
  LatencyFigures latency;      // of the merged histograms
};

// One interval line of several jobs: the k-th line of every job that had one.
struct JobsIntervalRow {
  double elapsed_seconds = 0;  // the longest of the jobs' own
  double read_mb_per_s = 0;
  double write_mb_per_s = 0;
  double total_mb_per_s = 0;
  uint64_t transfers = 0;  // of every job, so far
  uint64_t failed = 0;
};

#endif
