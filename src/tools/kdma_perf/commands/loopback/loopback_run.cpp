#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery.h"
#include "core/host_buffer.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "sys/errors.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/loopback/loopback.h"
#include "tools/kdma_perf/commands/loopback/loopback_messages.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"
#include "tools/kdma_perf/throughput_job.h"

namespace {

// Whether a request the guard took over is left out: the run's interrupt
// cut it short, or its stop kept it from being made; it says nothing of
// the card. One over the time limit failed.
bool LeftOut(const TransferResult& result, const RequestWatch& watch) {
  return result.stopped || (result.taken && !TimedOut(&watch));
}

// Cancels the other thread's request in the driver, while `in_driver` says
// it is one of those to end (a read of a block that will not come, a write
// waiting for room that will not be made), until that thread has stopped:
// a cancel that comes before the request has begun finds none, so it is
// sent again every kCancelPoll. Under the run's lock, which the waits let go of.
template <typename InDriver>
void CancelUntilDone(Loopback* t, std::unique_lock<std::mutex>& held, const ThreadToken& thread,
                     const bool& done, InDriver in_driver) {
  while (!done) {
    uint32_t not_asked = 0;
    if (thread && in_driver()) t->backend->cancel(thread, &not_asked);
    t->changed.wait_for(held, kCancelPoll);
  }
}

// A failed write: the reader stops at the block that will not come, its
// read of it cancelled (the card holds no more of the stream). Returns
// once the reader has stopped. Under the run's lock.
void EndReader(Loopback* t, std::unique_lock<std::mutex>& held, uint64_t block) {
  t->write_failed = true;
  t->whole = block;
  t->writer_done = true;
  t->changed.notify_all();
  CancelUntilDone(t, held, t->reader, t->reader_done,
                  [t, block] { return t->reading && t->reading_block >= block; });
}

// A failed read: the writer stops, its write in the driver cancelled, for
// the card may take no more of the stream until its blocks are read (a
// full loopback buffer). Returns once the writer has stopped. Under the
// run's lock.
void EndWriter(Loopback* t, std::unique_lock<std::mutex>& held) {
  t->read_failed = true;
  t->changed.notify_all();
  CancelUntilDone(t, held, t->writer, t->writer_done, [t] { return t->writing; });
}

void Writer(Loopback* t) {
  const LoopbackSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  WatchThisThread(t->run->guard, &t->h2c_job.watch, *t->backend, true, t->h2c_job.node_path);
  {
    std::lock_guard<std::mutex> held(t->lock);
    t->writer = t->h2c_job.watch.thread;
  }
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->h2c_job.node;
  loop.watch = &t->h2c_job.watch;
  loop.continue_short = kPerfContinuesShortWrite;
  int64_t ticks = (int64_t)(s.seconds * (double)t->frequency);
  std::unique_lock<std::mutex> held(t->lock);
  for (uint64_t block = 0; !StopRequested(t->run->guard); block++) {
    if (s.seconds > 0 ? t->written.started && t->written.end - t->written.start >= ticks
                      : !Endless(s) && block >= s.count)
      break;
    // The ring has room once the reader has taken the oldest start time.
    while (t->begun - t->taken >= kLoopbackRing && !t->reader_done && !StopRequested(t->run->guard))
      t->changed.wait_for(held, kCancelPoll);
    if (StopRequested(t->run->guard) || t->read_failed) break;
    held.unlock();
    FillBlock(s, block, t->h2c_job.buffer);
    int64_t before = ReadCounter(*t->backend);
    held.lock();
    BeginBlock(t, block, before);
    t->writing = true;
    t->changed.notify_all();
    held.unlock();
    TransferResult result;
    WriteTransfer(loop, t->h2c_job.buffer, size, &result);
    int64_t after = ReadCounter(*t->backend);
    held.lock();
    t->writing = false;
    t->written.end = after;
    if (t->read_failed && !result.ok) break;  // cancelled: nothing more is read back
    t->written.bytes += result.bytes;
    if (LeftOut(result, t->h2c_job.watch)) break;
    if (!result.ok) {
      std::string text =
          result.error != 0 ? Formatted(kLoopbackRequestFailed, (unsigned long long)block + 1,
                                        "write", (unsigned long)result.error,
                                        ErrorMeaningNote(result.error).c_str(), result.bytes, size)
          : result.taken
              ? Formatted(kLoopbackOverLimit, (unsigned long long)block + 1, "write", result.bytes,
                          size)
              : Formatted(kLoopbackShortWrite, (unsigned long long)block + 1, result.bytes, size);
      // One over the time limit: the line that the run stopped says so.
      if (!result.taken) PrintError(t->run->human, "Error: %s\n", text.c_str());
      CountFailure(t, &t->written, t->settings.h2c, text);
      EndReader(t, held, block);
      break;
    }
    t->written.blocks++;
    if (result.taken) break;  // whole as the time limit took it: the run is ending
  }
  t->writer_done = true;
  t->writer = 0;
  t->changed.notify_all();
  held.unlock();
  UnwatchThisThread(t->run->guard, &t->h2c_job.watch);
}

void ReadBlocks(Loopback* t) {
  const LoopbackSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->c2h_job.node;
  loop.watch = &t->c2h_job.watch;
  std::unique_lock<std::mutex> held(t->lock);
  for (uint64_t block = 0; !StopRequested(t->run->guard); block++) {
    // A block is read back once the writer has begun it.
    t->changed.wait(held, [&] { return t->begun > block || t->writer_done; });
    if (t->begun <= block || NotComing(*t, block)) break;
    int64_t began = t->began[block % kLoopbackRing];
    t->taken = block + 1;
    t->reading = true;
    t->reading_block = block;
    t->changed.notify_all();
    held.unlock();
    FillBlock(s, block, t->expected);
    FillPoison(t->expected, t->c2h_job.buffer, size);
    int64_t before = ReadCounter(*t->backend);
    held.lock();
    MarkStarted(&t->read, before);
    held.unlock();
    TransferResult result;
    ReadTransfer(loop, t->c2h_job.buffer, size, &result);
    int64_t after = ReadCounter(*t->backend);
    std::vector<ByteMismatch> first;
    size_t room = s.show > t->first.size() ? s.show - t->first.size() : 0;
    uint64_t mismatches =
        result.ok || result.error == 0
            ? CompareBytes(t->expected, t->c2h_job.buffer, size, block * s.size, room, &first)
            : 0;
    held.lock();
    t->reading = false;
    t->read.end = after;
    if (NotComing(*t, block) && !result.ok) break;  // cancelled: the block is not coming
    t->read.bytes += result.bytes;
    if (LeftOut(result, t->c2h_job.watch)) break;
    if (!result.ok && (result.error != 0 || result.taken)) {
      std::string text = result.error != 0
                             ? Formatted(kLoopbackRequestFailed, (unsigned long long)block + 1,
                                         "read", (unsigned long)result.error,
                                         ErrorMeaningNote(result.error).c_str(), result.bytes, size)
                             : Formatted(kLoopbackOverLimit, (unsigned long long)block + 1, "read",
                                         result.bytes, size);
      // One over the time limit: the line that the run stopped says so.
      if (!result.taken) PrintError(t->run->human, "Error: %s\n", text.c_str());
      CountFailure(t, &t->read, t->settings.c2h, text);
      EndWriter(t, held);
      break;
    }
    for (const ByteMismatch& m : first) t->first.push_back({block, m});
    t->mismatches += mismatches;
    if (mismatches > 0) t->mismatched_blocks++;
    if (!result.ok && !result.over_reported) {
      // Ended short on an empty completion: compared, but not a block read
      // back, and its time is not a round trip's. Said once, counted all.
      if (t->short_blocks++ == 0) {
        std::string text =
            Formatted(kLoopbackShortRead, (unsigned long long)block + 1, result.bytes, size);
        PrintError(t->run->human, "Warning: %s\n", text.c_str());
        ObserveFailure(t, t->settings.c2h, text);
      }
    } else {
      // From the block's write to its read-back; the clocks of the two
      // threads are one counter.
      if (after > began)
        HistogramRecord(&t->latency,
                        (uint64_t)((double)(after - began) * 1e9 / (double)t->frequency));
      t->read.blocks++;
    }
    if (result.taken) break;  // whole as the time limit took it: the run is ending
    if (Observed(t->run->observer) &&
        (double)(after - t->observed_at) >= kLoopbackObservedSeconds * (double)t->frequency)
      ObserveState(t, after, true);
  }
}

void Reader(Loopback* t) {
  WatchThisThread(t->run->guard, &t->c2h_job.watch, *t->backend, false, t->c2h_job.node_path);
  {
    std::lock_guard<std::mutex> held(t->lock);
    t->reader = t->c2h_job.watch.thread;
  }
  ReadBlocks(t);
  {
    // The writer cancels this thread's reads until it sees this.
    std::lock_guard<std::mutex> held(t->lock);
    t->reader_done = true;
    t->reader = 0;
    t->changed.notify_all();
  }
  UnwatchThisThread(t->run->guard, &t->c2h_job.watch);
}

// One of the two nodes opened as run opens a job's: under the guard, so
// that -t bounds the open and an interrupt ends it, and a failure followed
// by what the user might do about it.
bool OpenChannel(Loopback* t, PerfJob* job, const std::string& node, Direction direction,
                 std::string* cause) {
  JobTarget target;
  target.node = node;
  target.direction = direction;
  target.buffer_size = t->settings.size;
  target.iodepth = t->settings.iodepth;
  if (OpenJob(job, *t->backend, t->run->interface_path, target, cause, t->run->guard)) return true;
  t->run->setup_hint = OpenFailureHint(*t->backend, t->run->interface_path, job->open_error);
  return false;
}

}  // namespace

void FillBlock(const LoopbackSettings& s, uint64_t block, uint8_t* bytes) {
  // Each block a stream of its own from the seed, so that a block lost or
  // repeated shows as a mismatch of every byte after it.
  FillPattern(kPatternRandom, 0, (uint32_t)block, s.seed ^ (block >> 32), bytes, (size_t)s.size);
}

bool OpenLoopback(Loopback* t, CommandRun* run, std::string* cause) {
  const LoopbackSettings& s = t->settings;
  const Backend& backend = *run->backend;
  t->backend = &backend;
  if (!OpenChannel(t, &t->h2c_job, s.h2c, kDirectionWrite, cause) ||
      !OpenChannel(t, &t->c2h_job, s.c2h, kDirectionRead, cause))
    return false;
  // A backend without a queue runs at depth 1, and says so once.
  NoteDepth(run->human, t->h2c_job);
  for (Way* way : {&t->written, &t->read}) way->slot_blocks.assign(t->h2c_job.depth, kNoBlock);
  uint32_t code = 0;
  t->expected = AllocHostBuffer(&backend, s.size, 0, &code);
  if (!t->expected) {
    *cause =
        Formatted(kPerfBufferFailed, (unsigned long long)s.size, (unsigned long long)SysPageSize(),
                  (unsigned long)(code ? code : kErrorNotEnoughMemory),
                  ErrorMeaningNote(code ? code : kErrorNotEnoughMemory).c_str());
    return false;
  }
  t->frequency = CounterFrequency(backend);
  t->observed_at = ReadCounter(backend);
  return true;
}

void RunLoopback(Loopback* t) {
  const bool queued = Queued(*t);
  std::thread writer([t, queued] { queued ? QueuedWriter(t) : Writer(t); });
  std::thread reader([t, queued] { queued ? QueuedReader(t) : Reader(t); });
  writer.join();
  reader.join();
}

void CloseLoopback(Loopback* t) {
  CloseJob(&t->h2c_job);
  CloseJob(&t->c2h_job);
  FreeHostBuffer(t->expected);
}
