#include "tools/kdma_perf/job.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/device_gone.h"
#include "core/discovery.h"
#include "core/host_buffer.h"
#include "core/loopback_pattern.h"
#include "report/units.h"
#include "sys/errors.h"
#include "sys/sys.h"
#include "tools/kdma_perf/interval_latency.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

namespace {

// The job's request loop; built once per step, as a transfer is made from
// the loop itself, so that after its system call the request returns
// straight to the loop (a return from a frame opened before a system call
// is mispredicted where the kernel refills the return predictor on exit).
TransferLoop LoopOf(PerfJob* job) {
  TransferLoop loop;
  loop.backend = job->backend;
  loop.node = job->node;
  loop.watch = &job->watch;
  loop.eop = job->target.eop;
  loop.continue_short = kPerfContinuesShortWrite;
  return loop;
}

// One transfer of `size` bytes.
inline void Transfer(const PerfJob& job, const TransferLoop& loop, uint32_t size,
                     TransferResult* result) {
  if (job.target.direction == kDirectionRead)
    ReadTransfer(loop, job.buffer, size, result);
  else
    WriteTransfer(loop, job.buffer, size, result);
}

// Whether the transfer succeeded: every request did and, unless the end of
// a packet cut it short, the whole size moved; a read under --verify also
// carries the pattern. *failure is filled when it did not.
bool Succeeded(const PerfJob& job, const uint8_t* buffer, uint64_t stream_at, uint32_t size,
               const TransferResult& result, TransferFailure* failure) {
  failure->size = size;
  failure->result = result;
  failure->mismatches = 0;
  if (!result.ok) return false;
  if (!job.target.verify) return true;
  const uint64_t start = job.target.pattern_continues ? stream_at : 0;
  failure->mismatches = CountPatternMismatchesFrom(buffer, result.bytes, start, &failure->first);
  if (failure->mismatches == 0) return true;
  failure->begun_elsewhere =
      PatternBegunElsewhere(buffer, result.bytes, (uint8_t)start, &failure->begun_at);
  return false;
}

// Whatever came of a read, its bytes were the stream's.
inline void Consumed(PerfJob* job, const TransferResult& result) {
  if (job->target.pattern_continues) job->stream_offset += result.bytes;
}

// The step's first failure is shown and kept; a counted transfer's first
// failure after a warm-up's too, and it takes the warm-up's place: it is
// what fails the step, and its cause must not be hidden behind one that
// does not.
void NoteFailure(PerfJob* job, TransferFailure* failure, const JobEvents& events) {
  if (job->step.has_failure && (failure->warmup || !job->step.first_failure.warmup)) return;
  job->step.has_failure = true;
  job->step.first_failure = *failure;
  if (events.failure) events.failure(events.context, *job, *failure);
}

uint64_t Nanoseconds(const PerfJob& job, int64_t ticks) {
  if (ticks <= 0) return 0;
  // A counter in nanoseconds (most systems') needs no conversion; below
  // 2^53 the double's rounding would give the same. One of a rate of its
  // own (the processor's) is converted in fixed point: the multiply takes
  // a few cycles where the double's conversions take some twenty, and
  // they are on the path to the next request. The simulated card's
  // picoseconds keep the double, whose rounding its exact figures expect.
  if (job.frequency == 1000000000 && ticks < (int64_t(1) << 53)) return (uint64_t)ticks;
  if (ticks < job.ns_fixed_ticks)
    return ((uint64_t)ticks * job.ns_fixed_per_tick + (uint64_t(1) << 31)) >> 32;
  return (uint64_t)((double)ticks * job.ns_per_tick + 0.5);
}

// After a failed transfer: true when its error says the device is gone,
// told to the run; the job ends there.
bool Gone(PerfJob* job, const TransferResult& result, const JobEvents& events) {
  if (result.error == 0 || !DeviceGone(result.error, result.error_name, job->moved)) return false;
  if (events.device_gone) events.device_gone(events.context, *job, result.error);
  return true;
}

void CountTransfer(PerfJob* job, uint32_t bytes, int64_t ticks) {
  StepCounts& step = job->step;
  job->moved = true;
  step.transfers++;
  step.bytes += bytes;
  HistogramRecord(&step.latency, Nanoseconds(*job, ticks));
}

double Seconds(const PerfJob& job, int64_t ticks) {
  return ticks <= 0 ? 0.0 : (double)ticks / (double)job.frequency;
}

// The warm-up transfers: counted nowhere but in warmup_failed. False when
// the guard took a request over: the run is ending.
bool WarmUp(PerfJob* job, const StepPlan& plan, RunGuard* guard, const JobEvents& events) {
  const TransferLoop loop = LoopOf(job);
  for (uint64_t i = 1; i <= plan.warmup && !StopRequested(guard); i++) {
    TransferResult result;
    job->in_flight_warmup = true;
    job->in_flight_index = i;
    job->in_flight = true;
    Transfer(*job, loop, plan.size, &result);
    job->in_flight = false;
    if (result.requests > 0) job->began = true;
    // Interrupted, or stopped before a request: left out.
    if (result.stopped || (result.taken && !TimedOut(&job->watch))) return false;
    TransferFailure failure;
    bool succeeded = Succeeded(*job, job->buffer, job->stream_offset, plan.size, result, &failure);
    Consumed(job, result);
    if (!succeeded) {
      job->step.warmup_failed++;
      failure.warmup = true;
      failure.index = i;
      NoteFailure(job, &failure, events);
      if (Gone(job, result, events)) return false;
    } else {
      job->moved = true;
    }
    if (result.taken) return false;
  }
  return true;
}

void Interval(PerfJob* job, int64_t now, IntervalMark* mark, bool last, const JobEvents& events) {
  const StepCounts& step = job->step;
  IntervalRow row;
  row.elapsed_seconds = Seconds(*job, now - step.start);
  row.seconds = Seconds(*job, now - mark->start);
  row.mb_per_s = RateMBps(step.bytes - mark->bytes, row.seconds);
  row.total_mb_per_s = RateMBps(step.bytes, row.elapsed_seconds);
  row.transfers = step.transfers;
  row.failed = step.failed;
  row.bytes = step.bytes;
  if (job->interval_latency) TakeIntervalLatency(step.latency, job->interval_latency.get(), &row);
  if (job->keep_intervals) KeepInterval(&job->intervals, row, last);
  mark->start = now;
  mark->bytes = step.bytes;
  mark->attempts = step.transfers + step.failed;
  if (events.interval) events.interval(events.context, *job, row, last);
}

// The counted transfers of a step. False when the run is ending.
//
// Back-to-back transfers share a counter reading: one's end is the next
// one's start. A transfer then costs a single reading, and the latencies
// add up to the elapsed time. Anything else that runs between two
// transfers (the pattern check, a failure's or an interval's line) is
// followed by a fresh reading, so that it lands in no transfer's latency;
// it stays in the elapsed time.
bool CountedTransfers(PerfJob* job, const StepPlan& plan, RunGuard* guard, IntervalMark* mark,
                      const JobEvents& events) {
  StepCounts& step = job->step;
  uint64_t attempts = 0;
  const TransferLoop loop = LoopOf(job);
  int64_t before = ReadCounter(*job->backend);
  while (!StopRequested(guard)) {
    if (plan.transfers > 0 ? attempts >= plan.transfers
                           : step.started && step.end - step.start >= plan.ticks)
      return true;
    TransferResult result;
    job->in_flight_warmup = false;
    job->in_flight_index = attempts + 1;
    job->in_flight = true;
    Transfer(*job, loop, plan.size, &result);
    int64_t after = ReadCounter(*job->backend);
    job->in_flight = false;
    if (result.requests > 0) job->began = true;
    // A transfer the run's interruption cut short, or that its stop kept
    // from a request, says nothing of the card: it is left out. One over
    // the time limit failed.
    if (result.stopped || (result.taken && !TimedOut(&job->watch))) return false;
    attempts++;
    if (!step.started) {
      step.started = true;
      step.start = before;
      mark->start = before;
    }
    step.end = after;
    bool other_work = job->target.verify;
    // A whole transfer with nothing to check counts at once: the failure
    // record is built only where there may be one to tell.
    if (result.ok && !job->target.verify) {
      CountTransfer(job, result.bytes, after - before);
    } else {
      TransferFailure failure;
      bool succeeded =
          Succeeded(*job, job->buffer, job->stream_offset, plan.size, result, &failure);
      Consumed(job, result);
      if (succeeded) {
        CountTransfer(job, result.bytes, after - before);
      } else {
        step.failed++;
        if (failure.mismatches > 0) step.mismatched++;
        failure.index = attempts;
        other_work = other_work || !step.has_failure;
        NoteFailure(job, &failure, events);
        if (Gone(job, result, events)) return false;
      }
    }
    if (result.taken) return false;
    if (plan.interval_ticks > 0 && after - mark->start >= plan.interval_ticks) {
      Interval(job, after, mark, false, events);
      other_work = true;
    }
    uint32_t asked = job->progress_requests->load(std::memory_order_relaxed);
    if (asked != job->progress_answered) {
      job->progress_answered = asked;
      if (events.progress) events.progress(events.context, *job);
      other_work = true;
    }
    before = other_work ? ReadCounter(*job->backend) : after;
  }
  return false;
}

// ---- Several requests in flight ----

// A slot of the queue: the transfer its request belongs to.
struct Slot {
  uint64_t index = 0;      // the transfer's number in the step (or its warm-up)
  int64_t start = 0;       // the counter at its first request's submission
  uint64_t offset = 0;     // where its request in flight was placed
  uint32_t asked = 0;      // that request's size
  uint64_t stream_at = 0;  // where its transfer starts in the node's stream
  TransferResult result;
};

inline uint8_t* SlotBuffer(const PerfJob& job, uint32_t slot) {
  return job.buffer + (uint64_t)slot * job.slot_stride;
}

// Puts the slot's transfer's next request in flight: the rest of it.
// A driver that does not pend makes the request inside the call, and one
// that hangs there holds the call, where no reap and no cancel of the
// queue's can reach it: the call is watched as a lone request is, so that
// the limit and an interrupt cancel the thread's request in the call (or
// tell it stuck). The slot is watched once the call has returned.
bool SubmitSlot(PerfJob* job, uint32_t slot, Slot* s, uint32_t size, uint32_t* error) {
  s->asked = size - s->result.bytes;
  // A stop that came just now finds the request in the queue, whose cancel
  // follows: it is made unwatched.
  RequestWatch* watch = job->watch.guard ? &job->watch : nullptr;
  if (!BeginRequest(watch)) watch = nullptr;
  bool made = job->backend->queue->submit(job->queue, job->target.direction == kDirectionWrite,
                                          SlotBuffer(*job, slot) + s->result.bytes, s->asked,
                                          s->offset, slot, error);
  if (EndRequest(watch) && TimedOut(watch)) {
    // The call itself ran over the limit: its request is the one over it.
    int32_t none = -1;
    job->queue_watch.timed_out_slot.compare_exchange_strong(none, (int32_t)slot);
  }
  if (made) QueueSlotBegun(&job->queue_watch, slot);
  return made;
}

// One completion folded into its slot's transfer, as a request alone is;
// false when the transfer ends here.
bool Fold(const QueueCompletion& done, bool eop, Slot* s) {
  TransferResult& r = s->result;
  r.requests++;
  if (!done.done) {
    r.ok = false;
    r.error = done.error;
    return false;
  }
  uint32_t got = done.reported;
  if (got > s->asked) {
    r.over_reported = true;
    r.ok = false;
    got = s->asked;
  }
  r.bytes += got;
  s->offset += got;
  if (got == 0 && s->asked > 0) {
    if (eop)
      r.ended_by_packet = true;
    else
      r.ok = false;
    return false;
  }
  return got < s->asked;
}

// The transfers of a step's warm-up (`warmup`) or its counted ones with
// `depth` requests in flight, each its own latency from its submission to
// its completion's reap. False when the run is ending, or a completion
// says the device is gone: the requests in flight are cancelled then and
// each waited for, the grace period at most; one that does not come back
// is stuck, and the guard reports the run.
bool QueueTransfers(PerfJob* job, const StepPlan& plan, bool warmup, RunGuard* guard,
                    IntervalMark* mark, const JobEvents& events) {
  StepCounts& step = job->step;
  const uint32_t depth = step.depth;
  const uint32_t size = plan.size;
  const BackendQueue& queue = *job->backend->queue;
  std::vector<Slot> slots(depth);
  std::vector<uint32_t> free_slots;
  for (uint32_t slot = depth; slot > 0; slot--) free_slots.push_back(slot - 1);
  std::vector<QueueCompletion> completions(depth);
  const int32_t wait_ms = QueueWaitMs(guard);
  uint64_t begun = 0;
  uint64_t offset = job->target.address;
  bool cancelled = false;
  // A request failed as a gone device fails them: nothing more is asked of
  // it, whether or not the run's guard heard of it.
  bool gone = false;
  auto ending = [&] { return gone || StopRequested(guard); };
  auto grace_end = std::chrono::steady_clock::now();
  job->in_flight_warmup = warmup;
  auto more = [&] {
    if (warmup) return begun < plan.warmup;
    if (plan.transfers > 0) return begun < plan.transfers;
    return !step.started || step.end - step.start < plan.ticks;
  };
  // A transfer that ended: counted as a lone one is, unless the run's end
  // cancelled it without its being the one over the limit.
  auto finish = [&](uint32_t slot, int64_t now) {
    Slot& s = slots[slot];
    free_slots.push_back(slot);
    job->queued--;
    bool over_limit = job->queue_watch.timed_out_slot.load(std::memory_order_acquire) == (int)slot;
    if (over_limit) s.result.taken = true;
    if (cancelled && !over_limit && !s.result.ok && s.result.error == kErrorOperationAborted) {
      if (!warmup) step.cancelled++;
      return;
    }
    TransferFailure failure;
    failure.warmup = warmup;
    failure.index = s.index;
    bool good = Succeeded(*job, SlotBuffer(*job, slot), s.stream_at, size, s.result, &failure);
    if (warmup) {
      if (!good) {
        step.warmup_failed++;
        NoteFailure(job, &failure, events);
        gone = gone || Gone(job, s.result, events);
      } else {
        job->moved = true;
      }
      return;
    }
    step.end = now;
    if (good) {
      CountTransfer(job, s.result.bytes, now - s.start);
    } else {
      step.failed++;
      if (failure.mismatches > 0) step.mismatched++;
      NoteFailure(job, &failure, events);
      gone = gone || Gone(job, s.result, events);
    }
  };
  for (;;) {
    while (!ending() && !free_slots.empty() && more()) {
      uint32_t slot = free_slots.back();
      free_slots.pop_back();
      Slot& s = slots[slot];
      s = Slot();
      s.index = ++begun;
      s.offset = offset;
      offset += size;
      // A continuing pattern goes on in the order of submission.
      s.stream_at = job->stream_offset;
      if (job->target.pattern_continues) job->stream_offset += size;
      s.start = ReadCounter(*job->backend);
      if (!warmup && !step.started) {
        step.started = true;
        step.start = s.start;
        mark->start = s.start;
      }
      job->in_flight_index = s.index;
      job->queued++;
      job->began = true;
      uint32_t error = 0;
      if (!SubmitSlot(job, slot, &s, size, &error)) {
        s.result.requests = 1;
        s.result.ok = false;
        s.result.error = error;
        finish(slot, ReadCounter(*job->backend));
      }
    }
    if (job->queued == 0) break;
    if (ending() && !cancelled) {
      cancelled = true;
      uint32_t not_asked = 0;
      queue.cancel(job->queue, 0, true, &not_asked);
      grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelGraceMs);
    }
    uint32_t error = 0;
    int got = queue.reap(job->queue, completions.data(), (int)depth, wait_ms, &error);
    if (got <= 0) {
      if (got < 0 && !cancelled) guard->stop.store(true);
      if (cancelled && std::chrono::steady_clock::now() >= grace_end) {
        // The report names the request over the limit, or else the first
        // still in flight.
        int32_t over = job->queue_watch.timed_out_slot.load(std::memory_order_acquire);
        bool named = false;
        for (uint32_t slot = 0; slot < depth; slot++) {
          bool waiting = std::find(free_slots.begin(), free_slots.end(), slot) == free_slots.end();
          if (waiting && (!named || (int32_t)slot == over)) {
            job->in_flight_index = slots[slot].index;
            named = true;
          }
        }
        QueueStuck(guard, &job->queue_watch);
        return false;
      }
      continue;
    }
    int64_t now = ReadCounter(*job->backend);
    for (int i = 0; i < got; i++) {
      uint32_t slot = (uint32_t)completions[i].tag;
      if (slot >= depth) continue;
      QueueSlotEnded(&job->queue_watch, slot);
      Slot& s = slots[slot];
      bool go_on = Fold(completions[i], job->target.eop, &s);
      uint32_t submit_error = 0;
      if (go_on && !ending() && SubmitSlot(job, slot, &s, size, &submit_error)) continue;
      s.result.ok = s.result.ok && (s.result.bytes == size || s.result.ended_by_packet);
      if (go_on && submit_error != 0) {
        s.result.ok = false;
        s.result.error = submit_error;
      }
      finish(slot, now);
    }
    if (!warmup && plan.interval_ticks > 0 && now - mark->start >= plan.interval_ticks)
      Interval(job, now, mark, false, events);
  }
  return !ending();
}

// The counted transfers and their interval rows: whatever ends the step,
// the transfers after the last row get a row of their own, up to the last
// one's end. False when the run is ending.
bool Measure(PerfJob* job, const StepPlan& plan, RunGuard* guard, const JobEvents& events) {
  job->interval = IntervalMark();
  if (job->interval_latency) *job->interval_latency = LatencyHistogram();
  bool done = StepQueued(*job) ? QueueTransfers(job, plan, false, guard, &job->interval, events)
                               : CountedTransfers(job, plan, guard, &job->interval, events);
  const StepCounts& step = job->step;
  if (plan.interval_ticks > 0 && step.started &&
      step.transfers + step.failed > job->interval.attempts)
    Interval(job, step.end, &job->interval, true, events);
  return done;
}

}  // namespace

bool OpenJob(PerfJob* job, const Backend& backend, const char* interface_path,
             const JobTarget& target, std::string* error, RunGuard* guard) {
  job->target = target;
  job->backend = &backend;
  job->stream_offset = 0;
  job->frequency = CounterFrequency(backend);
  job->ns_per_tick = 1e9 / (double)job->frequency;
  if (job->frequency % 1000000000 != 0) {
    job->ns_fixed_per_tick = (uint64_t)std::llround(job->ns_per_tick * 4294967296.0);
    if (job->ns_fixed_per_tick > 0)
      job->ns_fixed_ticks = (int64_t)((UINT64_MAX - (uint64_t(1) << 31)) / job->ns_fixed_per_tick);
    if (job->ns_fixed_ticks < 0) job->ns_fixed_ticks = INT64_MAX;
  }
  const char* node = target.node.c_str();
  bool eop = target.eop && target.direction == kDirectionRead;
  if (guard) {
    // The path is filled in before the open; the guard names it then.
    job->watch.opens = true;
    WatchThisThread(guard, &job->watch, backend, false, job->node_path);
  }
  NodeOpening opening = OpenDeviceNode(backend, interface_path, node, eop, target.address,
                                       job->node_path, guard ? &job->watch : nullptr);
  if (guard) {
    UnwatchThisThread(guard, &job->watch);
    job->watch.opens = false;
  }
  job->node = opening.node;
  if (opening.failure == OpenFailure::kPathTooLong) {
    *error = Formatted(kPerfNodePathTooLong, node, kMaxDevicePath - 1);
    return false;
  }
  if (opening.failure == OpenFailure::kOpen) {
    *error = Formatted(kPerfOpenFailed, job->node_path, (unsigned long)opening.error,
                       ErrorMeaningNote(opening.error).c_str());
    job->open_error = opening.error;
    return false;
  }
  if (opening.failure == OpenFailure::kPosition) {
    *error = Formatted(kPerfPositionFailed, job->node_path, (unsigned long long)target.address,
                       (unsigned long)opening.error, ErrorMeaningNote(opening.error).c_str());
    return false;
  }
  uint32_t code = 0;
  uint64_t buffers = target.buffer_size;
  job->depth = target.iodepth > 1 && backend.queue ? target.iodepth : 1;
  if (job->depth > 1) {
    // A buffer per request in flight, each at the alignment asked for.
    uint64_t align = target.align ? target.align : SysPageSize();
    job->slot_stride = (target.buffer_size + align - 1) / align * align;
    if (job->slot_stride == 0) job->slot_stride = align;
    buffers = job->slot_stride * job->depth;
  }
  job->buffer = AllocHostBuffer(&backend, buffers, target.align, &code);
  if (!job->buffer) {
    uint64_t align = target.align;
    if (align == 0) align = SysPageSize();
    *error = Formatted(kPerfBufferFailed, (unsigned long long)buffers, (unsigned long long)align,
                       (unsigned long)(code ? code : kErrorNotEnoughMemory),
                       ErrorMeaningNote(code ? code : kErrorNotEnoughMemory).c_str());
    return false;
  }
  if (target.direction == kDirectionWrite)
    for (uint32_t slot = 0; slot < job->depth; slot++)
      FillLoopbackPattern(job->buffer + slot * job->slot_stride, (size_t)target.buffer_size, 0);
  if (job->depth > 1) {
    std::string why;
    job->queue = backend.queue->open(job->node, job->depth, &code, &why);
    if (job->queue == kNoQueue) {
      *error = Formatted(kPerfQueueFailed, job->depth, job->node_path, why.c_str(),
                         (unsigned long)code, ErrorMeaningNote(code).c_str());
      return false;
    }
  }
  return true;
}

void CloseJob(PerfJob* job) {
  if (job->queue != kNoQueue) job->backend->queue->close(job->queue);
  job->queue = kNoQueue;
  if (job->node != kNoNode) job->backend->close(job->node);
  job->node = kNoNode;
  FreeHostBuffer(job->buffer);
  job->buffer = nullptr;
}

void RunJob(PerfJob* job, const std::vector<StepPlan>& plans, RunGuard* guard,
            const JobEvents& events) {
  // Each request is a system call on the node: on a table of descriptors
  // of the job's own it skips the reference counting of a shared one.
  // The node was opened before, and the job's thread opens nothing that
  // another thread uses.
  SysOwnDescriptorTable();
  job->progress_requests = SysProgressRequests();
  // A request that came before is answered at the first counted transfer.
  job->progress_answered = 0;
  WatchThisThread(guard, &job->watch, *job->backend, job->target.direction == kDirectionWrite,
                  job->node_path);
  if (Queued(*job)) WatchQueue(guard, &job->queue_watch, &job->watch, job->depth);
  for (const StepPlan& plan : plans) {
    if (StopRequested(guard)) {
      job->stopped = true;
      break;
    }
    job->step = StepCounts();
    job->step.size = plan.size;
    // A step of depth 1 is the lone request's loop, whatever the queue.
    job->step.depth = plan.depth > 0 && plan.depth < job->depth ? plan.depth : job->depth;
    bool warm = StepQueued(*job) ? QueueTransfers(job, plan, true, guard, &job->interval, events)
                                 : WarmUp(job, plan, guard, events);
    if (events.warmed_up) events.warmed_up(events.context, *job);
    bool done = warm && Measure(job, plan, guard, events);
    if (job->step.started || job->step.warmup_failed > 0) {
      job->rows.push_back(RowOfStep(*job, done, false));
      if (events.step_done) events.step_done(events.context, *job, job->rows.back());
    }
    if (!done) {
      job->stopped = true;
      break;
    }
  }
  if (events.finished) events.finished(events.context, *job);
  if (Queued(*job)) UnwatchQueue(guard, &job->queue_watch);
  UnwatchThisThread(guard, &job->watch);
}

namespace {

// The request in flight when the step ended, failed for it: the row's
// first failure where it has none.
void TakeInFlightFailure(const PerfJob& job, const StepCounts& step, StepRow* row) {
  row->has_failure = true;
  row->first_failure = TransferFailure();
  row->first_failure.warmup = job.in_flight_warmup;
  row->first_failure.index = job.in_flight_index;
  row->first_failure.size = (uint32_t)step.size;
  row->first_failure.result.ok = false;
  row->first_failure.result.taken = true;
}

}  // namespace

StepRow RowOfStep(const PerfJob& job, bool complete, bool count_in_flight) {
  const StepCounts& step = job.step;
  StepRow row;
  row.size = step.size;
  row.transfers = step.transfers;
  row.failed = step.failed;
  row.mismatched = step.mismatched;
  row.bytes = step.bytes;
  row.warmup_failed = step.warmup_failed;
  row.iodepth = step.depth;
  row.several_depths = job.target.several_depths;
  row.cancelled = step.cancelled;
  row.complete = complete;
  int64_t end = step.end;
  // The transfer stuck in the driver failed; it has run since it began,
  // which is after the last one ended.
  row.has_failure = step.has_failure;
  row.first_failure = step.first_failure;
  // Requests the driver did not give back once cancelled: each is told.
  if (Queued(job)) {
    row.stuck = job.queued;
    if (count_in_flight && job.queued > 0 && !row.has_failure) {
      TakeInFlightFailure(job, step, &row);
    }
    if (job.queued > 0 && step.started) end = ReadCounter(*job.backend);
  }
  if (count_in_flight && job.in_flight) {
    if (job.in_flight_warmup) {
      row.warmup_failed++;
    } else {
      row.failed++;
      if (step.started) end = ReadCounter(*job.backend);
    }
    if (!row.has_failure) {
      TakeInFlightFailure(job, step, &row);
    }
  }
  row.seconds = step.started ? Seconds(job, end - step.start) : 0;
  row.mb_per_s = RateMBps(row.bytes, row.seconds);
  row.transfers_per_s =
      row.transfers == 0
          ? 0
          : (double)row.transfers /
                (row.seconds > kShortestElapsedSeconds ? row.seconds : kShortestElapsedSeconds);
  row.latency = FiguresOf(step.latency);
  return row;
}

bool StuckInterval(const PerfJob& job, const StepRow& row, IntervalRow* interval) {
  const IntervalMark& mark = job.interval;
  if (!job.step.started || row.transfers + row.failed <= mark.attempts) return false;
  IntervalRow& r = *interval;
  r.elapsed_seconds = row.seconds;
  r.seconds = row.seconds - Seconds(job, mark.start - job.step.start);
  r.mb_per_s = RateMBps(row.bytes - mark.bytes, r.seconds);
  r.total_mb_per_s = RateMBps(row.bytes, r.elapsed_seconds);
  r.transfers = row.transfers;
  r.failed = row.failed;
  r.bytes = row.bytes;
  return true;
}
