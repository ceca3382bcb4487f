#include "core/watchdog.h"

#include <chrono>

#include "sys/sys.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kInFlight = 1;

// Whether the guard may take over the request the watch's word says, with
// the guard's lock held: one in flight that the guard does not hold
// already (a take-over in progress, its lock dropped while it waits,
// keeps its claim; a second one would end it twice).
bool Unclaimed(const RequestWatch& watch, uint64_t word) {
  return (word & kInFlight) != 0 &&
         watch.claim.load(std::memory_order_relaxed) != (word | kClaimHeld);
}

// How long a console-close event holds the process for the run's report:
// the system ends the process a few seconds after the event.
constexpr int kCloseWaitMs = 4000;

// How often a cancel that found no request is asked again.
constexpr int kCancelRetryMs = 10;

// Console events carry no context: the guard of the run in progress. Its
// lock is held while an event is handled, so the guard outlives it.
std::mutex current_lock;
RunGuard* current = nullptr;
std::atomic<int> event_count{0};
// The guard's end_process and its context, for a second interrupt: the
// first one's handler holds current_lock meanwhile.
std::atomic<void (*)(void*)> end_process{nullptr};
std::atomic<void*> end_context{nullptr};

// The watchdog's look at a request: often enough that a limit is noticed
// within a tenth of it, rarely enough to cost nothing.
std::chrono::milliseconds PollPeriod(int32_t timeout_ms) {
  int32_t period = timeout_ms / 10;
  if (period < 1) period = 1;
  if (period > 100) period = 100;
  return std::chrono::milliseconds(period);
}

// Claims the request `watch` has in flight as `seen`, with the guard's
// lock held, as a take-over does: true when the claim is held (the request
// was still in flight), false when it came back meanwhile.
bool Claim(RequestWatch* watch, uint64_t seen) {
  // The claim, then a look at the word: the request either is still in
  // flight, and sees the claim when it ends, or has ended (and may have
  // seen the claim: it waits for this lock, and finds it withdrawn).
  watch->claim.store(seen, std::memory_order_seq_cst);
  if (watch->guard_fences) SysProcessBarrier();
  if (watch->word.load(std::memory_order_seq_cst) != seen) {
    watch->claim.store(0, std::memory_order_relaxed);
    return false;
  }
  watch->claim.store(seen | kClaimHeld, std::memory_order_release);
  return true;
}

// The process is ending for `stuck`: the other watches' requests in flight
// are held too, uncancelled, so that the report reads their threads'
// figures while nothing changes them. Such a thread, its request back,
// waits for the end (EndTakenRequest); everything it wrote before the
// request is seen here through its word. With the guard's lock held.
void HoldTheOthers(RunGuard* guard, RequestWatch* stuck) {
  for (RequestWatch* watch : guard->watches) {
    if (watch == stuck) continue;
    uint64_t word = watch->word.load(std::memory_order_seq_cst);
    if (Unclaimed(*watch, word)) Claim(watch, word);
  }
}

// Takes over the request `watch` has in flight as `seen`, with the guard's
// lock held: cancels it, says why (a timeout; the interrupt's flush while
// `interrupt_untold`, which it clears) and gives it the grace period to
// come back. One that does not is stuck: the program reports what ran and
// the process ends. The lock is dropped while the request is waited for,
// so watches may come and go meanwhile, but not this one (`held`).
//
// The cancel comes before anything the program prints: a line may wait for
// a reader of its stream that has stalled, and the request must not wait
// with it (nor the card's channel, which a hanging request keeps busy).
void TakeOver(RunGuard* guard, RequestWatch* watch, uint64_t seen, bool timed_out,
              bool* interrupt_untold, std::unique_lock<std::mutex>& held) {
  if (!Claim(watch, seen)) return;  // it came back meanwhile
  const GuardEvents& events = guard->events;
  watch->held = true;
  watch->returned = false;
  // No look at the other watches follows this stop: a request one begins
  // regardless runs under the limit like any other, so it needs no barrier.
  guard->stop.store(true, std::memory_order_seq_cst);
  if (timed_out) {
    watch->timed_out.store(true, std::memory_order_release);
    guard->timed_out.store(true);
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(kCancelGraceMs);
  uint32_t not_asked = 0;
  watch->backend->cancel(watch->thread, &not_asked);
  // The request's thread waits for this lock before it goes on, so these
  // lines come before any it prints of the request.
  if (timed_out && events.on_timeout) events.on_timeout(events.context, *watch, guard->timeout_ms);
  if (!timed_out && *interrupt_untold) {
    *interrupt_untold = false;
    if (events.on_interrupt) events.on_interrupt(events.context);
  }
  // A request marked in flight may not have reached the driver yet, and a
  // cancel before it does finds nothing: the cancel is asked again until
  // the request comes back or the grace period ends. Until it comes back
  // its thread makes no other request, so no later one is hit.
  while (!watch->returned && Clock::now() < deadline) {
    guard->changed.wait_for(held, std::chrono::milliseconds(kCancelRetryMs));
    if (!watch->returned) watch->backend->cancel(watch->thread, &not_asked);
  }
  if (watch->returned) {
    watch->held = false;
    guard->changed.notify_all();
    return;
  }

  guard->ending = true;
  HoldTheOthers(guard, watch);
  if (events.on_stuck) events.on_stuck(events.context, *watch);
  if (events.report) events.report(events.context);
  if (events.end_process) events.end_process(events.context);
  for (;;) guard->changed.wait(held);
}

// One look at every watch, under the guard's lock: a request in flight
// with the same word as at the last look has been in flight since then.
// A take-over drops the lock, and the list may have changed when it is
// back: the look starts again.
void LookAtWatches(RunGuard* guard, std::chrono::milliseconds limit,
                   std::unique_lock<std::mutex>& held) {
  bool again = true;
  while (again && !guard->quit) {
    again = false;
    auto now = Clock::now();
    for (RequestWatch* watch : guard->watches) {
      uint64_t word = watch->word.load(std::memory_order_acquire);
      if (!Unclaimed(*watch, word)) {
        watch->seen = 0;
      } else if (word != watch->seen) {
        // First seen now: it began at the latest now, so a limit counted
        // from here is never short.
        watch->seen = word;
        watch->since = now;
      } else if (now - watch->since >= limit) {
        watch->seen = 0;
        bool untold = false;
        TakeOver(guard, watch, word, true, &untold, held);
        again = true;
        break;
      }
    }
  }
}

// One look at every queue's slots, under the guard's lock: the first
// request over the limit stops the run, and its owner cancels the rest.
void LookAtQueues(RunGuard* guard, std::chrono::milliseconds limit) {
  auto now = Clock::now();
  for (QueueWatch* queue : guard->queues) {
    if (queue->timed_out_slot.load(std::memory_order_relaxed) >= 0) continue;
    for (uint32_t slot = 0; slot < queue->slots; slot++) {
      uint64_t word = queue->words[slot].load(std::memory_order_acquire);
      if ((word & kInFlight) == 0) {
        queue->seen[slot] = 0;
      } else if (word != queue->seen[slot]) {
        queue->seen[slot] = word;
        queue->since[slot] = now;
      } else if (now - queue->since[slot] >= limit) {
        queue->timed_out_slot.store((int32_t)slot, std::memory_order_release);
        queue->owner->timed_out.store(true, std::memory_order_release);
        guard->timed_out.store(true);
        guard->stop.store(true, std::memory_order_seq_cst);
        const GuardEvents& events = guard->events;
        if (events.on_timeout) events.on_timeout(events.context, *queue->owner, guard->timeout_ms);
        break;
      }
    }
  }
}

void Watch(RunGuard* guard) {
  const auto limit = std::chrono::milliseconds(guard->timeout_ms);
  std::unique_lock<std::mutex> held(guard->lock);
  while (!guard->quit) {
    guard->changed.wait_for(held, PollPeriod(guard->timeout_ms));
    if (guard->quit) break;
    LookAtWatches(guard, limit, held);
    if (!guard->quit) LookAtQueues(guard, limit);
  }
}

// The first watch with a request in flight, or null.
RequestWatch* InFlight(const RunGuard& guard, uint64_t* word) {
  for (RequestWatch* watch : guard.watches) {
    *word = watch->word.load(std::memory_order_seq_cst);
    if (Unclaimed(*watch, *word)) return watch;
  }
  return nullptr;
}

bool OnConsoleEvent(ConsoleEvent event) {
  std::unique_lock<std::mutex> registry(current_lock, std::defer_lock);
  if (event_count.fetch_add(1) > 0) {
    // A second interrupt ends the process at once.
    void (*end)(void*) = end_process.load();
    if (end) end(end_context.load());
    return true;
  }
  registry.lock();
  RunGuard* guard = current;
  if (!guard) return false;
  std::unique_lock<std::mutex> held(guard->lock);
  guard->interrupted.store(true);
  // The stop before the look at the watches: a request marked after the
  // look sees the stop and is not made. A watch whose mark has no fence
  // (guard_fences) relies on the process-wide barrier here for that.
  guard->stop.store(true, std::memory_order_seq_cst);
  SysProcessBarrier();
  uint64_t word = 0;
  // Every take-over drops the lock: the list is looked at afresh after
  // each. Nothing new starts once the stop is set, so this ends.
  // What was printed is flushed (should a second interrupt end the
  // process before the report) once the requests in flight are cancelled:
  // a flush may wait for a stalled reader.
  bool untold = true;
  while (RequestWatch* watch = InFlight(*guard, &word))
    TakeOver(guard, watch, word, false, &untold, held);
  if (untold && guard->events.on_interrupt) guard->events.on_interrupt(guard->events.context);
  // Closing the console ends the process when the handler returns: the
  // run gets the time to print its report first.
  if (event == ConsoleEvent::kClose)
    guard->changed.wait_for(held, std::chrono::milliseconds(kCloseWaitMs),
                            [guard] { return guard->run_ended; });
  return true;
}

}  // namespace

void StartGuard(RunGuard* guard, int32_t timeout_ms, const GuardEvents& events) {
  guard->timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
  guard->events = events;
  {
    std::lock_guard<std::mutex> registry(current_lock);
    current = guard;
    event_count.store(0);
    end_context.store(events.context);
    end_process.store(events.end_process);
  }
  SysAddConsoleHandler(OnConsoleEvent);
  // The barrier's one set-up for the process (WatchThisThread asks for
  // it) waits for the system's grace period, tens of milliseconds on a
  // busy machine: made here, it is no part of the first request's time.
  SysProcessBarrierAvailable();
  if (guard->timeout_ms > 0) guard->watchdog = std::thread(Watch, guard);
}

void StopGuard(RunGuard* guard) {
  {
    std::lock_guard<std::mutex> held(guard->lock);
    guard->quit = true;
    guard->run_ended = true;
  }
  guard->changed.notify_all();
  if (guard->watchdog.joinable()) guard->watchdog.join();
  SysRemoveConsoleHandler(OnConsoleEvent);
  std::lock_guard<std::mutex> registry(current_lock);
  if (current == guard) {
    current = nullptr;
    end_process.store(nullptr);
  }
}

void WatchThisThread(RunGuard* guard, RequestWatch* watch, const Backend& backend, bool writes,
                     const char* node_path) {
  watch->guard = guard;
  watch->backend = &backend;
  watch->writes = writes;
  watch->node_path = node_path;
  watch->thread = backend.this_thread();
  watch->guard_fences = SysProcessBarrierAvailable();
  std::lock_guard<std::mutex> held(guard->lock);
  watch->seen = 0;
  watch->held = false;
  guard->watches.push_back(watch);
}

void UnwatchThisThread(RunGuard* guard, RequestWatch* watch) {
  {
    std::unique_lock<std::mutex> held(guard->lock);
    // A take-over of its last request may still look at the watch.
    guard->changed.wait(held, [watch] { return !watch->held; });
    for (size_t i = 0; i < guard->watches.size(); i++)
      if (guard->watches[i] == watch) guard->watches.erase(guard->watches.begin() + (long)i);
  }
  if (watch->backend) watch->backend->release_thread(watch->thread);
  watch->thread = 0;
}

bool EndTakenRequest(RequestWatch* watch) {
  RunGuard* guard = watch->guard;
  std::unique_lock<std::mutex> held(guard->lock);
  // A claim the guard withdrew, having found the request ended.
  if (watch->claim.load(std::memory_order_relaxed) != (watch->count | 1 | kClaimHeld)) return false;
  watch->returned = true;
  guard->changed.notify_all();
  // The guard has given up on this request and is ending the process.
  while (guard->ending) guard->changed.wait(held);
  watch->claim.store(0, std::memory_order_release);
  return true;
}

void WatchQueue(RunGuard* guard, QueueWatch* queue, RequestWatch* owner, uint32_t slots) {
  queue->owner = owner;
  queue->slots = slots;
  queue->words.reset(new std::atomic<uint64_t>[slots]);
  for (uint32_t slot = 0; slot < slots; slot++) queue->words[slot].store(0);
  queue->timed_out_slot.store(-1);
  std::lock_guard<std::mutex> held(guard->lock);
  queue->seen.assign(slots, 0);
  queue->since.assign(slots, Clock::time_point());
  guard->queues.push_back(queue);
}

void UnwatchQueue(RunGuard* guard, QueueWatch* queue) {
  std::lock_guard<std::mutex> held(guard->lock);
  for (size_t i = 0; i < guard->queues.size(); i++)
    if (guard->queues[i] == queue) guard->queues.erase(guard->queues.begin() + (long)i);
}

int32_t QueueWaitMs(const RunGuard* guard) {
  // The stop is looked at as often as the watchdog looks at the requests,
  // and no more seldom than an interrupt can wait for.
  return (int32_t)PollPeriod(guard->timeout_ms > 0 ? guard->timeout_ms : 1000).count();
}

void QueueStuck(RunGuard* guard, QueueWatch* queue) {
  std::unique_lock<std::mutex> held(guard->lock);
  // Another's report is ending the process already.
  while (guard->ending) guard->changed.wait(held);
  guard->ending = true;
  const GuardEvents& events = guard->events;
  if (events.on_stuck) events.on_stuck(events.context, *queue->owner);
  if (events.report) events.report(events.context);
  if (events.end_process) {
    events.end_process(events.context);
    for (;;) guard->changed.wait(held);
  }
  guard->ending = false;
  guard->changed.notify_all();
}
