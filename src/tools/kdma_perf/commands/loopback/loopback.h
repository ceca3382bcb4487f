// kdma_perf loopback's parts: its settings and the record its two threads
// share, its command line (loopback_options.cpp), the run of the writer
// and the reader (loopback_run.cpp) and its reports (loopback_reports.cpp).
// The command's entry and its steps in the skeleton are
// commands/loopback.cpp.
#ifndef KDMA_PERF_COMMANDS_LOOPBACK_LOOPBACK_H
#define KDMA_PERF_COMMANDS_LOOPBACK_LOOPBACK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "report/histogram.h"
#include "report/json.h"
#include "report/result_files.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/common_settings.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/patterns.h"

constexpr uint64_t kLoopbackDefaultSize = 64ull << 10;
constexpr uint64_t kLoopbackDefaultCount = 1000;
constexpr uint64_t kLoopbackDefaultSeed = 0x6b646d61;

struct LoopbackSettings : CommonSettings {
  std::string pair;
  std::string h2c, c2h;
  uint64_t size = kLoopbackDefaultSize;
  uint64_t count = kLoopbackDefaultCount;  // 0: until interrupted
  double seconds = 0;                      // above 0: for this long instead of --count blocks
  uint64_t seed = kLoopbackDefaultSeed;
  uint32_t show = 8;
  // Writes and reads in flight at once, each side on its node's queue;
  // 1: a request at a time.
  uint32_t iodepth = 1;
};

// Sent until interrupted: neither a count nor a time ends it.
inline bool Endless(const LoopbackSettings& s) { return s.seconds <= 0 && s.count == 0; }

struct BlockMismatch {
  uint64_t block;
  ByteMismatch byte;  // offset in the stream
};

// One side's figures, its thread's own.
struct Way {
  uint64_t blocks = 0;  // transferred whole
  uint64_t bytes = 0;
  bool started = false;
  int64_t start = 0, end = 0;
  uint64_t failed = 0;
  std::string failure;  // the first failed request
  // At a depth above 1, every request is told: made, and of those the
  // ones the run's end cancelled (or that the stream would not bring, past
  // a failed one) and the ones in flight, stuck when the guard reported.
  uint64_t requests = 0;
  uint64_t cancelled = 0;
  uint32_t in_flight = 0;
  // Reads back and waiting to be judged behind one still in flight.
  uint32_t back = 0;
  // The block of each request in flight, by its slot (kNoBlock: none).
  std::vector<uint64_t> slot_blocks;
  // One of them, over the limit, was counted failed by the guard's report.
  bool stuck_failed = false;
};

constexpr uint64_t kNoBlock = UINT64_MAX;

// How many blocks the writer may be ahead of the reader: the start times
// of the blocks between them are kept in a ring of this many, so that a
// run's memory does not grow with its length.
constexpr uint64_t kLoopbackRing = 4096;

struct Loopback {
  LoopbackSettings settings;
  CommandRun* run = nullptr;
  const Backend* backend = nullptr;  // from the run, when it opens the nodes
  // The two nodes, opened as run opens its jobs' (under the guard), each
  // with its buffer: the writer's block (h2c_job.buffer) and the one read
  // back into (c2h_job.buffer); their watches are the threads'.
  PerfJob h2c_job, c2h_job;
  uint8_t* expected = nullptr;  // the reader's copy of the block sent
  int64_t frequency = 1;
  // Everything below is under `lock`: each thread changes it there, and
  // the report of a request stuck in the driver reads it there while the
  // other thread may still run.
  std::mutex lock;
  std::condition_variable changed;
  Way written, read;
  // What the writer tells the reader: the blocks begun, when each began
  // (block b at began[b % kLoopbackRing]), and that it has stopped.
  uint64_t begun = 0;
  std::vector<int64_t> began = std::vector<int64_t>(kLoopbackRing);
  bool writer_done = false;
  // The writer's thread once it is watched, and whether a write of it is
  // in the driver: a failed read cancels it.
  ThreadToken writer = 0;  // 0: none
  bool writing = false;
  // A read failed: the writer stops, for nothing it sends comes back.
  bool read_failed = false;
  // A write failed: blocks from `whole` on never come back.
  bool write_failed = false;
  uint64_t whole = 0;
  // The reader: its thread once it is watched, the block whose start time
  // it has taken (the ring's slots before it are free), the block it is
  // reading, and that it has stopped.
  ThreadToken reader = 0;  // 0: none
  uint64_t taken = 0;
  bool reading = false;
  uint64_t reading_block = 0;
  bool reader_done = false;
  // At a depth above 1: the blocks from 0 whose writes completed whole
  // (`confirmed`), those after it by a flag in a ring like began's; a read
  // is judged once its block's write is, for a write that failed before it
  // leaves the blocks after it in the stream in its place.
  uint64_t confirmed = 0;
  std::vector<uint8_t> written_whole = std::vector<uint8_t>(kLoopbackRing);
  uint64_t mismatches = 0;
  uint64_t mismatched_blocks = 0;
  // Read back short, without an error: compared (what did not come is
  // poison, so each mismatches), but neither a block read back nor timed.
  uint64_t short_blocks = 0;
  std::vector<BlockMismatch> first;
  LatencyHistogram latency;
  // The last state the log and the metrics were given: a second of the
  // counter apart, read back blocks' times.
  int64_t observed_at = 0;
  uint64_t observed_written = 0, observed_read = 0;
  double written_rate = 0, read_rate = 0;  // bytes per second of the last second
};

// How often a run with a log or metrics tells them its state: loopback
// prints no interval lines of its own.
constexpr double kLoopbackObservedSeconds = 1;

// The seconds of one side, on the counter.
double WaySeconds(const Loopback& t, const Way& way);

// A run without end ends by an interrupt, as planned: what it found
// decides, and the blocks still on their way back are not lost ones. A
// request over its limit or stuck in the driver is no planned end.
bool PlannedEnd(const Loopback& t);

// Whether the run has several requests in flight on each side.
inline bool Queued(const Loopback& t) { return Queued(t.h2c_job) && Queued(t.c2h_job); }

// A side's first request starts its time; until then a report of the run
// (a request stuck in the driver) counts none. Under the run's lock.
inline void MarkStarted(Way* way, int64_t at) {
  if (way->started) return;
  way->started = true;
  way->start = at;
  way->end = at;
}

// The writer begins `block` at `at` on the counter: the reader may read
// it. Under the run's lock.
inline void BeginBlock(Loopback* t, uint64_t block, int64_t at) {
  t->began[block % kLoopbackRing] = at;
  t->begun = block + 1;
  MarkStarted(&t->written, at);
}

// Block `block` of the stream into `bytes`.
void FillBlock(const LoopbackSettings& s, uint64_t block, uint8_t* bytes);

// Whether the reader stops before `block`: the writer will not send it.
// Under the run's lock.
inline bool NotComing(const Loopback& t, uint64_t block) {
  return t.write_failed && block >= t.whole;
}

// How often a thread waiting on the other looks at the run's stop.
constexpr std::chrono::milliseconds kCancelPoll(5);

// ---- The command line (loopback_options.cpp) ------------------------------------

// kPerfGoOn, or the status to end with (the help, a usage error).
int ParseLoopback(int argc, char** argv, LoopbackSettings* settings);

// ---- The run (loopback_run.cpp) -------------------------------------------------

// The nodes opened and the blocks' buffers allocated; false with the cause.
bool OpenLoopback(Loopback* t, CommandRun* run, std::string* cause);
// The writer's and the reader's threads, started and joined.
void RunLoopback(Loopback* t);
void CloseLoopback(Loopback* t);

// ---- Several requests in flight (loopback_queue.cpp) ----------------------------

// The writer's and the reader's threads at a depth above 1, each on its
// node's queue.
void QueuedWriter(Loopback* t);
void QueuedReader(Loopback* t);

// ---- Reports (loopback_reports.cpp) ---------------------------------------------

void PrintLoopbackHead(const Loopback& t, CommandRun* run);
// The lines after the run and the status: at the end, or from the guard
// while a request is stuck in the driver (`stuck`).
int ConcludeLoopback(Loopback* t, bool stuck);
std::vector<ResultDocument> LoopbackDocuments(Loopback* t, CommandRun* run);
ReportJson LoopbackSettingsJson(Loopback* t);
ReportJson LoopbackSummaryJson(Loopback* t);

// The state so far to the metrics, and with `interval` to the log, at
// `now` on the counter. Under the run's lock.
void ObserveState(Loopback* t, int64_t now, bool interval);
// A failure's line to the log, on `node`.
void ObserveFailure(Loopback* t, const std::string& node, const std::string& text);
// A failed request of `way`, on `node`, kept and given to the log. Under
// the run's lock.
void CountFailure(Loopback* t, Way* way, const std::string& node, const std::string& text);

#endif
