// A run: a job for each of its nodes, one or several at once, each on a
// thread of its own with its own handle, buffer and histogram. Every node
// is opened before any job starts; the jobs start their counted transfers
// together, once each has warmed up, and each stops on its own counter (or
// after its transfers); one whose transfers fail goes on, as do the
// others. A run of one node prints and writes its own forms: its interval
// lines and summary are the node's, its JSON document a sweep's.
#ifndef KDMA_PERF_JOBS_RUN_H
#define KDMA_PERF_JOBS_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/backend.h"
#include "tools/kdma_perf/interval_log.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_settings.h"
#include "tools/kdma_perf/run_stop.h"

// The run of settings.nodes (one or more) on the card `backend` reaches;
// its status.
int RunJobs(const PerfSettings& settings, const Backend& backend);

// What the run's conclusion found, for its lines and its documents.
struct JobsResults {
  std::vector<StepRow> rows;  // a job's row each, in the nodes' order
  // Whether the job's step made a row of its own (it began counting, or
  // its warm-up failed): the row a run of one node shows.
  std::vector<bool> has_row;
  bool has_read = false, has_write = false;
  AggregateRow read, write, total;
  JobsIntervalLog intervals;  // kept with --json alone
  RunStop stop;
  int status = 0;
  bool interrupted = false;
  bool timed_out = false;
  bool stuck = false;
  std::string error;
};

#endif
