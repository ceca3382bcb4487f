// A run of several nodes at once: a job each, on a thread of its own with
// its own handle, buffer and histogram. Every node is opened before any
// job starts; the jobs start their counted transfers together, once each
// has warmed up, and each stops on its own counter (or after its
// transfers); one whose transfers fail goes on, as do the others.
#ifndef KDMA_PERF_JOBS_RUN_H
#define KDMA_PERF_JOBS_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_settings.h"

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

// One interval line: the k-th line of every job that had one.
struct JobsIntervalRow {
  double elapsed_seconds = 0;  // the longest of the jobs' own
  double read_mb_per_s = 0;
  double write_mb_per_s = 0;
  double total_mb_per_s = 0;
  uint64_t transfers = 0;  // of every job, so far
  uint64_t failed = 0;
};

struct JobsResults {
  std::vector<StepRow> rows;  // a job's row each, in the nodes' order
  bool has_read = false, has_write = false;
  AggregateRow read, write, total;
  std::vector<JobsIntervalRow> intervals;
  int status = 0;
  bool interrupted = false;
  bool timed_out = false;
  bool stuck = false;
  std::string error;
};

// The run of settings.nodes (two or more); its status.
int RunJobs(const PerfSettings& settings);

#endif
