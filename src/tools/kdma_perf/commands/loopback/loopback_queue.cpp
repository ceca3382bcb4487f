// The writer and the reader at a depth above 1: each keeps its node's
// queue full, the writer with the next blocks of the stream, the reader
// with reads of the blocks the writer has begun, and the reader judges the
// blocks in the order of the stream. Only a queue's owner may touch it, so
// each thread cancels its own requests: at the run's stop, at the other's
// failure (for a write, the reads of the blocks that will not come).
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/watchdog.h"
#include "sys/errors.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/loopback/loopback.h"
#include "tools/kdma_perf/commands/loopback/loopback_messages.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"

namespace {

// A side's queue as its thread runs it: the free slots, the completions,
// and whether it cancelled what it had in flight, and when the grace
// period for those ends.
struct Side {
  PerfJob* job = nullptr;
  Way* way = nullptr;
  const std::string* node = nullptr;
  std::vector<uint32_t> free_slots;
  std::vector<QueueCompletion> completions;
  int32_t wait_ms = 0;
  bool cancelled = false;
  std::chrono::steady_clock::time_point grace_end;
};

// The calling thread's requests and its queue's come under the guard.
Side Watched(Loopback* t, PerfJob* job, Way* way, const std::string* node, bool writes) {
  WatchThisThread(t->run->guard, &job->watch, *t->backend, writes, job->node_path);
  WatchQueue(t->run->guard, &job->queue_watch, &job->watch, job->depth);
  Side side;
  side.job = job;
  side.way = way;
  side.node = node;
  for (uint32_t slot = job->depth; slot > 0; slot--) side.free_slots.push_back(slot - 1);
  side.completions.resize(job->depth);
  side.wait_ms = QueueWaitMs(t->run->guard);
  return side;
}

// The thread is done: the other is told, and the guard lets it go.
void Unwatched(Loopback* t, Side* side, std::unique_lock<std::mutex>& held, bool* done) {
  *done = true;
  t->changed.notify_all();
  held.unlock();
  UnwatchQueue(t->run->guard, &side->job->queue_watch);
  UnwatchThisThread(t->run->guard, &side->job->watch);
}

uint8_t* SlotBuffer(const PerfJob& job, uint32_t slot) {
  return job.buffer + (uint64_t)slot * job.slot_stride;
}

// Puts a request of the slot's block in flight; false with *error when it
// was not made. The run's lock is not held.
bool Submit(Side* side, bool write, uint32_t slot, uint32_t size, uint32_t* error) {
  PerfJob& job = *side->job;
  QueueSlotBegun(&job.queue_watch, slot);
  bool made =
      job.backend->queue->submit(job.queue, write, SlotBuffer(job, slot), size, 0, slot, error);
  if (!made) QueueSlotEnded(&job.queue_watch, slot);
  return made;
}

// Every request in flight asked to end, once; the grace period starts.
void CancelAll(Side* side, std::unique_lock<std::mutex>& held) {
  if (side->cancelled) return;
  side->cancelled = true;
  held.unlock();
  uint32_t not_asked = 0;
  side->job->backend->queue->cancel(side->job->queue, 0, true, &not_asked);
  held.lock();
  side->grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelGraceMs);
}

// Waits for completions, the run's lock let go meanwhile; their count.
// After the grace period of a cancel, the requests still in flight are
// stuck: the guard reports the run (and ends the process), -1.
int Reap(Loopback* t, Side* side, std::unique_lock<std::mutex>& held, int64_t* now) {
  PerfJob& job = *side->job;
  held.unlock();
  uint32_t error = 0;
  int got = job.backend->queue->reap(job.queue, side->completions.data(), (int)job.depth,
                                     side->wait_ms, &error);
  *now = ReadCounter(*job.backend);
  if (got < 0 && !side->cancelled) t->run->guard->stop.store(true);
  if (got <= 0 && side->cancelled && std::chrono::steady_clock::now() >= side->grace_end) {
    QueueStuck(t->run->guard, &job.queue_watch);
    held.lock();
    return -1;
  }
  held.lock();
  return got < 0 ? 0 : got;
}

// The completion's slot, no longer in flight (and with `free`, free
// again: a read's buffer is free once it has been judged); its block.
// kNoBlock for a tag that is no slot's.
uint64_t Ended(Side* side, const QueueCompletion& done, uint32_t* slot, bool free = true) {
  *slot = (uint32_t)done.tag;
  if (*slot >= side->job->depth) return kNoBlock;
  QueueSlotEnded(&side->job->queue_watch, *slot);
  if (free) side->free_slots.push_back(*slot);
  side->way->in_flight--;
  uint64_t block = side->way->slot_blocks[*slot];
  side->way->slot_blocks[*slot] = kNoBlock;
  return block;
}

// Whether the slot's request is the one the guard found over the limit.
bool OverLimit(const Side& side, uint32_t slot) {
  return side.job->queue_watch.timed_out_slot.load(std::memory_order_acquire) == (int32_t)slot;
}

// Whether a request that did not complete was the run's end cancelling
// it: left out, counted as cancelled. One over the time limit failed.
bool CancelledByTheEnd(const Side& side, const QueueCompletion& done, uint32_t slot) {
  return side.cancelled && done.error == kErrorOperationAborted && !OverLimit(side, slot);
}

// The failure's line of a request of `block` that did not complete.
std::string FailureText(const Side& side, const QueueCompletion& done, uint32_t slot,
                        uint64_t block, const char* what, uint32_t size) {
  if (OverLimit(side, slot))
    return Formatted(kLoopbackOverLimit, (unsigned long long)block + 1, what, 0u, size);
  return Formatted(kLoopbackRequestFailed, (unsigned long long)block + 1, what,
                   (unsigned long)done.error, ErrorMeaningNote(done.error).c_str(), 0u, size);
}

// A request that failed: said (but for one over the limit, which the line
// that the run stopped says), counted and logged. Under the run's lock.
void Failed(Loopback* t, Side* side, const std::string& text, bool over_limit) {
  if (!over_limit) PrintError(t->run->human, "Error: %s\n", text.c_str());
  CountFailure(t, side->way, *side->node, text);
}

// A write that failed or ended short: the blocks from `block` on do not
// come back as sent. Under the run's lock.
void WriteFailed(Loopback* t, uint64_t block) {
  if (!t->write_failed || block < t->whole) t->whole = block;
  t->write_failed = true;
  t->changed.notify_all();
}

// A write of `block` completed whole: the blocks confirmed move on.
void Confirm(Loopback* t, uint64_t block) {
  t->written_whole[block % kLoopbackRing] = 1;
  while (t->confirmed < t->begun && t->written_whole[t->confirmed % kLoopbackRing]) {
    t->written_whole[t->confirmed % kLoopbackRing] = 0;
    t->confirmed++;
  }
  t->changed.notify_all();
}

// Whether the writer stops starting blocks: the count or the time is
// reached, the run stops, or a failure ended the stream. Under the lock.
bool WriterEnds(const Loopback& t, uint64_t block, int64_t ticks) {
  const LoopbackSettings& s = t.settings;
  if (StopRequested(t.run->guard) || t.read_failed || t.write_failed) return true;
  return s.seconds > 0 ? t.written.started && t.written.end - t.written.start >= ticks
                       : !Endless(s) && block >= s.count;
}

// Whether the run's end or a failure asks the writer to cancel what it
// has in flight. Under the lock.
bool WriterCancels(const Loopback& t) {
  return StopRequested(t.run->guard) || t.read_failed || t.write_failed;
}

// A write that completed: counted, or failed. Under the lock.
void WriteEnded(Loopback* t, Side* side, const QueueCompletion& done, int64_t now) {
  const uint32_t size = (uint32_t)t->settings.size;
  uint32_t slot = 0;
  uint64_t block = Ended(side, done, &slot);
  if (block == kNoBlock) return;
  t->written.end = now;
  if (!done.done) {
    if (CancelledByTheEnd(*side, done, slot)) {
      t->written.cancelled++;
      return;
    }
    Failed(t, side, FailureText(*side, done, slot, block, "write", size), OverLimit(*side, slot));
    WriteFailed(t, block);
    return;
  }
  uint32_t moved = std::min(done.reported, size);
  t->written.bytes += moved;
  if (done.reported != size) {
    // The next blocks are in flight behind it: the rest cannot follow it.
    Failed(t, side, Formatted(kLoopbackShortWrite, (unsigned long long)block + 1, moved, size),
           false);
    WriteFailed(t, block);
    return;
  }
  t->written.blocks++;
  Confirm(t, block);
}

}  // namespace

void QueuedWriter(Loopback* t) {
  const LoopbackSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  PerfJob& job = t->h2c_job;
  Side side = Watched(t, &job, &t->written, &s.h2c, true);
  const int64_t ticks = (int64_t)(s.seconds * (double)t->frequency);
  uint64_t block = 0;
  std::unique_lock<std::mutex> held(t->lock);
  for (;;) {
    // The ring has room once the reader has taken the oldest start time
    // and the oldest write is confirmed.
    while (!side.free_slots.empty() && !WriterEnds(*t, block, ticks) &&
           t->begun - std::min(t->taken, t->confirmed) < kLoopbackRing) {
      uint32_t slot = side.free_slots.back();
      side.free_slots.pop_back();
      held.unlock();
      FillBlock(s, block, SlotBuffer(job, slot));
      int64_t before = ReadCounter(*t->backend);
      held.lock();
      BeginBlock(t, block, before);
      t->written.requests++;
      t->written.in_flight++;
      t->written.slot_blocks[slot] = block;
      t->changed.notify_all();
      held.unlock();
      uint32_t error = 0;
      bool made = Submit(&side, true, slot, size, &error);
      held.lock();
      if (!made) {
        QueueCompletion failed;
        failed.tag = slot;
        failed.error = error;
        WriteEnded(t, &side, failed, ReadCounter(*t->backend));
      }
      block++;
    }
    if (t->written.in_flight == 0) {
      if (WriterEnds(*t, block, ticks)) break;
      t->changed.wait_for(held, kCancelPoll);  // for room in the ring
      continue;
    }
    if (WriterCancels(*t)) CancelAll(&side, held);
    int64_t now = 0;
    int got = Reap(t, &side, held, &now);
    if (got < 0) break;
    for (int i = 0; i < got; i++) WriteEnded(t, &side, side.completions[(size_t)i], now);
  }
  Unwatched(t, &side, held, &t->writer_done);
}

namespace {

// A read in flight or back, in the order of the stream.
struct ReadSlot {
  uint64_t block = 0;
  int64_t began = 0;  // its block's write's start
  bool back = false;
  QueueCompletion done;
  int64_t at = 0;  // the counter when it came back
};

// Whether the reader stops starting reads: the run stops, a read failed,
// or the stream has no more blocks to come. Under the lock.
bool ReaderEnds(const Loopback& t, uint64_t block) {
  if (StopRequested(t.run->guard) || t.read_failed || NotComing(t, block)) return true;
  return t.begun <= block && t.writer_done;
}

// The read at the stream's front judged: a block back as sent, its
// mismatches, a short one, or a failed request. Under the lock, which the
// comparison lets go of.
void Judge(Loopback* t, Side* side, std::unique_lock<std::mutex>& held, uint32_t slot,
           const ReadSlot& r) {
  const LoopbackSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  const QueueCompletion& done = r.done;
  t->read.back--;
  // Past a failed read the stream is out of place: nothing after it is
  // compared.
  if (t->read_failed || NotComing(*t, r.block) ||
      (!done.done && CancelledByTheEnd(*side, done, slot))) {
    t->read.cancelled++;
    return;
  }
  t->read.end = r.at;
  if (!done.done) {
    Failed(t, side, FailureText(*side, done, slot, r.block, "read", size), OverLimit(*side, slot));
    t->read_failed = true;
    t->changed.notify_all();
    return;
  }
  // Judged once its write is: a write before it that failed leaves other
  // blocks' bytes in its place.
  while (t->confirmed <= r.block && !NotComing(*t, r.block) && !t->writer_done &&
         !StopRequested(t->run->guard))
    t->changed.wait_for(held, kCancelPoll);
  if (NotComing(*t, r.block)) {
    t->read.cancelled++;
    return;
  }
  const uint32_t moved = std::min(done.reported, size);
  t->read.bytes += moved;
  size_t room = s.show > t->first.size() ? s.show - t->first.size() : 0;
  held.unlock();
  FillBlock(s, r.block, t->expected);
  std::vector<ByteMismatch> first;
  uint64_t mismatches =
      CompareBytes(t->expected, SlotBuffer(*side->job, slot), size, r.block * s.size, room, &first);
  held.lock();
  for (const ByteMismatch& m : first) t->first.push_back({r.block, m});
  t->mismatches += mismatches;
  if (mismatches > 0) t->mismatched_blocks++;
  if (done.reported < size) {
    // Ended short: the reads behind it take the rest of the stream, so it
    // is compared as it came, not continued. Said once, counted all.
    if (t->short_blocks++ == 0) {
      std::string text =
          Formatted(kLoopbackShortRead, (unsigned long long)r.block + 1, moved, size);
      PrintError(t->run->human, "Warning: %s\n", text.c_str());
      ObserveFailure(t, s.c2h, text);
    }
    return;
  }
  if (r.at > r.began)
    HistogramRecord(&t->latency, (uint64_t)((double)(r.at - r.began) * 1e9 / (double)t->frequency));
  t->read.blocks++;
  if (Observed(t->run->observer) &&
      (double)(r.at - t->observed_at) >= kLoopbackObservedSeconds * (double)t->frequency)
    ObserveState(t, r.at, true);
}

// A failed write: the reads of the blocks that will not come are asked to
// end, each once. Under the lock.
void CancelNotComing(Loopback* t, Side* side, std::vector<bool>* asked) {
  if (!t->write_failed) return;
  for (uint32_t slot = 0; slot < side->job->depth; slot++) {
    uint64_t block = t->read.slot_blocks[slot];
    if (block == kNoBlock || !NotComing(*t, block) || (*asked)[slot]) continue;
    (*asked)[slot] = true;
    uint32_t not_asked = 0;
    side->job->backend->queue->cancel(side->job->queue, slot, false, &not_asked);
  }
}

}  // namespace

void QueuedReader(Loopback* t) {
  const LoopbackSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  RunGuard* guard = t->run->guard;
  PerfJob& job = t->c2h_job;
  Side side = Watched(t, &job, &t->read, &s.c2h, false);
  std::vector<ReadSlot> slots(job.depth);
  std::vector<bool> asked(job.depth);
  std::deque<uint32_t> stream;  // the slots in flight or back, in the stream's order
  uint64_t block = 0;
  std::unique_lock<std::mutex> held(t->lock);
  for (;;) {
    // A block is read once the writer has begun it.
    while (!side.free_slots.empty() && !ReaderEnds(*t, block) && t->begun > block) {
      uint32_t slot = side.free_slots.back();
      side.free_slots.pop_back();
      ReadSlot& r = slots[slot];
      r = ReadSlot();
      r.block = block;
      r.began = t->began[block % kLoopbackRing];
      asked[slot] = false;
      t->taken = block + 1;
      t->read.requests++;
      t->read.in_flight++;
      t->read.slot_blocks[slot] = block;
      t->changed.notify_all();
      held.unlock();
      // Poisoned, so that a read that moved nothing cannot pass.
      FillBlock(s, block, t->expected);
      FillPoison(t->expected, SlotBuffer(job, slot), size);
      int64_t before = ReadCounter(*t->backend);
      uint32_t error = 0;
      held.lock();
      MarkStarted(&t->read, before);
      held.unlock();
      bool made = Submit(&side, false, slot, size, &error);
      held.lock();
      stream.push_back(slot);
      if (!made) {
        r.done.tag = slot;
        r.done.error = error;
        r.at = ReadCounter(*t->backend);
        r.back = true;
        t->read.back++;
        Ended(&side, r.done, &slot, false);
      }
      block++;
    }
    while (!stream.empty() && slots[stream.front()].back) {
      uint32_t slot = stream.front();
      stream.pop_front();
      Judge(t, &side, held, slot, slots[slot]);
      side.free_slots.push_back(slot);
    }
    if (stream.empty()) {
      if (ReaderEnds(*t, block)) break;
      t->changed.wait_for(held, kCancelPoll);  // for the writer's next block
      continue;
    }
    if (StopRequested(guard) || t->read_failed) CancelAll(&side, held);
    CancelNotComing(t, &side, &asked);
    if (t->read.in_flight == 0) continue;  // every read back: judged above
    int64_t now = 0;
    int got = Reap(t, &side, held, &now);
    if (got < 0) break;
    for (int i = 0; i < got; i++) {
      uint32_t slot = 0;
      if (Ended(&side, side.completions[(size_t)i], &slot, false) == kNoBlock) continue;
      slots[slot].done = side.completions[(size_t)i];
      slots[slot].at = now;
      slots[slot].back = true;
      t->read.back++;
    }
  }
  Unwatched(t, &side, held, &t->reader_done);
}
