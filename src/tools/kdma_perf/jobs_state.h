// What a run of jobs (jobs_run.h) holds from its start to its release,
// shared by its parts: the steps, the interval lines and the conclusion.
#ifndef KDMA_PERF_JOBS_STATE_H
#define KDMA_PERF_JOBS_STATE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/watchdog.h"
#include "report/histogram.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/interval_log.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/jobs_run.h"
#include "tools/kdma_perf/perf_settings.h"

struct JobsRun {
  PerfSettings settings;
  CommandRun* run = nullptr;
  std::deque<PerfJob> jobs;  // in the nodes' order; a job's address never changes
  std::vector<StepPlan> plans;
  JobsResults results;
  std::vector<std::thread> threads;  // started before the guard, to be pinned

  // Shared by the job threads, under `lock`.
  std::mutex lock;
  std::condition_variable changed;
  size_t ready = 0;  // threads pinned (or not to be) and waiting for the start
  std::string pin_error;
  bool told_pattern = false;  // the pattern's hint was given
  bool go = false;
  bool abandon = false;  // a job could not be pinned: none runs
  size_t warmed = 0;     // jobs past their warm-up
  std::vector<bool> finished;
  std::vector<std::thread::id> thread_ids;  // each job's thread, once it started
  std::vector<bool> ended;                  // its thread is past RunJob
  // Each job's rows not yet in a line, and whether its last is among them.
  std::vector<std::deque<IntervalRow>> intervals;
  std::vector<bool> last_interval;
  // Each job's latest row in a line: the totals a job that ended counts in
  // the lines after it (with a stuck request, its step's counts lack the
  // failed transfer in the driver).
  std::vector<IntervalRow> told;
  std::vector<bool> has_told;
  // Each job's latest interval MB/s, for its metrics; its thread's own.
  std::vector<double> gauge;
  JobsIntervalLog lines;  // kept with --json alone
  // Jobs the report of a stuck request found still running (Conclude), and
  // what stands in for each in the documents: its node, no intervals.
  std::vector<bool> unsettled;
  std::deque<PerfJob> stand_ins;
  LatencyHistogram no_latency;
};

// A run of one node prints the node's own lines, as a sweep does, where
// several print lines of all of them.
inline bool OneNode(const JobsRun& run) { return run.jobs.size() == 1; }

// The index of `job` among the run's.
inline size_t IndexOf(const JobsRun& run, const PerfJob& job) {
  for (size_t i = 0; i < run.jobs.size(); i++)
    if (&run.jobs[i] == &job) return i;
  return 0;
}

// Whether the job's thread is stopped in a request and changes nothing
// more: the guard holds it, or it is the calling thread, reporting a stuck
// request of its own queue. Under the run's lock.
inline bool InRequest(const JobsRun& run, size_t index) {
  return Held(&run.jobs[index].watch) || run.thread_ids[index] == std::this_thread::get_id();
}

#endif
