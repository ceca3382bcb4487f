// A job: one node opened for transfers in its direction, its host buffer,
// and the counters of the step it runs. Everything a job's thread writes
// is in its job, so several jobs can run side by side, a thread each,
// under one guard; a job's figures merge with another's (the histograms
// do).
#ifndef KDMA_PERF_JOB_H
#define KDMA_PERF_JOB_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/driver_contract.h"
#include "core/transfer.h"
#include "core/verify.h"
#include "core/watchdog.h"
#include "report/figures.h"
#include "report/histogram.h"
#include "tools/kdma_perf/interval_log.h"

// What a job is asked to run on.
struct JobTarget {
  std::string node;
  Direction direction = kDirectionRead;
  bool eop = false;     // reads only
  bool verify = false;  // reads only
  // The pattern runs on over every transfer since the open, where it
  // restarts at 0x00 with each transfer by default.
  bool pattern_continues = false;
  uint64_t address = 0;
  uint64_t buffer_size = 0;  // the largest transfer
  uint64_t align = 0;        // 0: the page size
  // Requests in flight at once; above 1 on a backend with a queue, each
  // has a buffer of its own.
  uint32_t iodepth = 1;
  // The steps run at depths of their own (a sweep of several): each row
  // tells its depth, depth 1's too.
  bool several_depths = false;
};

// One step: a size, its warm-up transfers, then the counted ones.
struct StepCounts {
  uint64_t size = 0;
  uint32_t depth = 1;       // requests in flight at once
  uint64_t transfers = 0;   // counted transfers that succeeded
  uint64_t failed = 0;      // counted transfers that failed, mismatched ones included
  uint64_t mismatched = 0;  // of those, the ones the pattern check failed
  uint64_t bytes = 0;       // moved by the transfers that succeeded
  uint64_t warmup_failed = 0;
  // Requests in flight that the run's end cancelled, left out of every
  // figure (depths above 1: there a request ended by an interruption, or
  // by another's time-out, is still told).
  uint64_t cancelled = 0;
  // The counter at the first counted transfer's start and the latest end.
  bool started = false;
  int64_t start = 0;
  int64_t end = 0;
  bool has_failure = false;
  // The first counted one of the step, or the warm-up's first while none.
  TransferFailure first_failure;
  LatencyHistogram latency;  // of the successful transfers, in ns
};

// A step to run: `transfers` counted transfers, or (0) for `ticks` of
// counter time; with interval_ticks above 0, an interval row that often,
// and one for the part after the last of them, however the step ends, so
// that the rows add up to the step's counts.
struct StepPlan {
  uint32_t size = 0;
  uint64_t warmup = 0;
  uint64_t transfers = 0;
  int64_t ticks = 0;
  int64_t interval_ticks = 0;
  // Requests in flight at once, at most the job's depth (0: the job's).
  uint32_t depth = 0;
};

// Where a step's current interval started, and its counts then.
struct IntervalMark {
  int64_t start = 0;
  uint64_t bytes = 0;
  uint64_t attempts = 0;  // counted transfers, failed ones included
};

struct PerfJob;

// What a job tells as it runs, on its thread; a null callback is nothing.
struct JobEvents {
  void (*failure)(void* context, const PerfJob& job, const TransferFailure& failure) = nullptr;
  // `last`: the step's final row, partial.
  void (*interval)(void* context, const PerfJob& job, const IntervalRow& row, bool last) = nullptr;
  void (*step_done)(void* context, const PerfJob& job, const StepRow& row) = nullptr;
  // After a step's warm-up, however it went, before its first counted
  // transfer: where jobs that start together wait for each other.
  void (*warmed_up)(void* context, const PerfJob& job) = nullptr;
  // The figures so far were asked for (kill -USR1), between two counted
  // transfers of the step in progress.
  void (*progress)(void* context, const PerfJob& job) = nullptr;
  // A request failed with an error that means the device is gone: the job
  // ends there, and the run should (DeviceGone).
  void (*device_gone)(void* context, const PerfJob& job, uint32_t error) = nullptr;
  // The job has run its last step: nothing of it changes after this.
  void (*finished)(void* context, const PerfJob& job) = nullptr;
  void* context = nullptr;
};

struct PerfJob {
  JobTarget target;
  const Backend* backend = nullptr;
  char node_path[kMaxDevicePath] = "";
  NodeHandle node = kNoNode;
  uint32_t open_error = 0;  // why the node would not open (0: it opened, or another failure)
  uint8_t* buffer = nullptr;
  int64_t frequency = 1;  // counter ticks per second
  double ns_per_tick = 1;
  // Nanoseconds in 32-bit fixed point per tick, for a counter whose ticks
  // are no whole number of nanoseconds apart (0: none), and the count of
  // ticks below which their product does not overflow.
  uint64_t ns_fixed_per_tick = 0;
  int64_t ns_fixed_ticks = 0;
  RequestWatch watch;
  uint64_t stream_offset = 0;  // bytes read since the open, for a continuing pattern
  // At a depth above 1: the node's queue, its requests' watch, the slots'
  // buffers `slot_stride` apart in `buffer`, and the transfers in flight
  // (written before each submission, for the report of a stuck one).
  uint32_t depth = 1;
  QueueHandle queue = kNoQueue;
  QueueWatch queue_watch;
  uint64_t slot_stride = 0;
  uint32_t queued = 0;
  StepCounts step;  // the step in progress, or the last one
  // A transfer is in the driver; written before its first request, so the
  // report of a stuck request, on another thread, reads it as it stands.
  bool in_flight = false;
  bool in_flight_warmup = false;
  uint64_t in_flight_index = 0;
  IntervalMark interval;      // of the step in progress, written like in_flight
  std::vector<StepRow> rows;  // the steps run, in order
  // Only a result document reads the intervals: they are kept when one is
  // asked for, and are bounded then.
  bool keep_intervals = false;
  IntervalLog intervals;
  // A plot of the run over its time asks each interval's latency: the
  // step's histogram at the interval's start (tools/kdma_perf/interval_latency.h).
  std::unique_ptr<LatencyHistogram> interval_latency;
  bool stopped = false;  // the guard ended the job before its last step was done
  // Whether a transfer made a request, a warm-up's included: a run
  // interrupted before any did was interrupted in its set-up.
  bool began = false;
  bool moved = false;  // and whether one succeeded
  // The requests for progress (SysProgressRequests) and how many the job
  // has answered.
  const std::atomic<uint32_t>* progress_requests = nullptr;
  uint32_t progress_answered = 0;
};

// Whether the job runs several requests in flight.
inline bool Queued(const PerfJob& job) { return job.queue != kNoQueue; }
// And its step in progress.
inline bool StepQueued(const PerfJob& job) { return Queued(job) && job.step.depth > 1; }

// Opens and positions the node, allocates the buffer (a write's holds the
// loopback pattern) and reads the counter's frequency. False with a line
// saying why in *error (no "Error: " and no line end); what was acquired
// stays for CloseJob.
// Under `guard` (null: none) the open is a request of the calling thread:
// its limit bounds it, an interrupt ends it.
bool OpenJob(PerfJob* job, const Backend& backend, const char* interface_path,
             const JobTarget& target, std::string* error, RunGuard* guard = nullptr);
void CloseJob(PerfJob* job);

// Runs the steps in order on the calling thread, its requests under the
// guard, until they are done or the guard stops the run; a row for each
// step that counted a transfer goes to job->rows.
void RunJob(PerfJob* job, const std::vector<StepPlan>& plans, RunGuard* guard,
            const JobEvents& events);

// The step as it stands: the row of a finished step, or of one the run is
// ending in; `count_in_flight` counts a transfer in the driver as failed.
StepRow RowOfStep(const PerfJob& job, bool complete, bool count_in_flight);

// For the report of a request stuck in the driver: the step's last,
// partial interval up to the end of `row` (RowOfStep's), so that the
// intervals add up to it. False when the intervals already cover the row.
bool StuckInterval(const PerfJob& job, const StepRow& row, IntervalRow* interval);

#endif
