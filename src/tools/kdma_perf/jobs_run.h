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

#include "core/backend.h"
#include "tools/kdma_perf/interval_log.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_settings.h"

struct JobsResults {
  std::vector<StepRow> rows;  // a job's row each, in the nodes' order
  bool has_read = false, has_write = false;
  AggregateRow read, write, total;
  JobsIntervalLog intervals;  // kept with --json alone
  int status = 0;
  bool interrupted = false;
  bool timed_out = false;
  bool stuck = false;
  std::string error;
};

// The run of settings.nodes (two or more) on the card `backend` reaches;
// its status.
int RunJobs(const PerfSettings& settings, const Backend& backend);

#endif
