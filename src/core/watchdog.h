// The run's guard over its driver requests: a time limit on each request,
// and the run's interruption (Ctrl-C, Ctrl-Break, closing the console;
// SIGINT and SIGTERM elsewhere). A request over its limit, or in flight
// when the run is interrupted, is cancelled; one that does not end within
// the grace period after that is stuck in the driver, and the program's
// report of what ran is asked for, and the program ends the process without
// waiting for it. The guard prints nothing and ends nothing: what it sees
// goes to the program's GuardEvents, which print their own lines.
//
// Each thread that makes requests has a RequestWatch; marking a request
// costs a store and a load before it and after it, and the watchdog thread
// looks at the watches a few times per limit, so a request costs no system
// call and no lock.
#ifndef KDMA_TRANSFER_WATCHDOG_H
#define KDMA_TRANSFER_WATCHDOG_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/backend.h"

// How long a cancelled request may take to end before it counts as stuck.
constexpr int kCancelGraceMs = 2000;

struct RunGuard;
struct RequestWatch;

// What the guard tells the program; each is called with `context`, and a
// null one is nothing.
struct GuardEvents {
  // A request ran over the limit; called once it was asked to cancel, with
  // the guard's lock held (the callback must not watch or unwatch a thread).
  void (*on_timeout)(void* context, const RequestWatch& watch, int32_t timeout_ms) = nullptr;
  // The cancelled request did not come back: called before `report`,
  // with the guard's lock held.
  void (*on_stuck)(void* context, const RequestWatch& watch) = nullptr;
  // The report of what ran, printed and flushed; `end_process` follows.
  void (*report)(void* context) = nullptr;
  // The run was interrupted: called once the first request in flight was
  // asked to cancel (or at once, with none), with the guard's lock held.
  // What was printed so far is flushed, should a second interrupt end the
  // process.
  void (*on_interrupt)(void* context) = nullptr;
  // Ends the process with status 1, without waiting for anything: after
  // the report of a stuck request, and at a second interrupt. The guard
  // cannot go on then; without one a second interrupt is ignored and the
  // watchdog waits for ever after a stuck report.
  void (*end_process)(void* context) = nullptr;
  void* context = nullptr;
};

struct RequestWatch {
  // The request word, the owner's alone: its low bit says in flight; the
  // rest counts the thread's requests, so that the watchdog tells a
  // request that hangs from a stream of quick ones.
  std::atomic<uint64_t> word{0};
  // The guard's claim on a request, changed under the guard's lock only:
  // the word of the request it takes over (0: none), made and withdrawn
  // by the guard, let go by the owner once the request is back. Made
  // first as the word itself, then, once the guard has found the request
  // still in flight, with kClaimHeld: only a held claim is a take-over.
  std::atomic<uint64_t> claim{0};
  uint64_t count = 0;  // the owner's copy of the word's count
  RunGuard* guard = nullptr;
  const Backend* backend = nullptr;  // whose requests, cancelled through it
  ThreadToken thread = 0;            // the requesting thread, as the backend cancels it
  bool writes = false;               // write requests, else reads
  bool opens = false;                // the node's open (OpenNodeAt), not its reads or writes
  const char* node_path = "";
  // The guard took a request of this watch over for its limit.
  std::atomic<bool> timed_out{false};
  // The guard orders its looks at the word with a barrier on every thread
  // (SysProcessBarrier): the owner's marks need no fence of their own.
  bool guard_fences = false;

  // The guard's own, under its lock: the word the watchdog last saw in
  // flight (0: none) and since when; whether a taken-over request came
  // back; whether the guard is handling this watch, which its thread may
  // not leave meanwhile.
  uint64_t seen = 0;
  std::chrono::steady_clock::time_point since;
  bool returned = false;
  bool held = false;
};

// The requests of a queue under the guard: a slot per request in flight,
// each watched on its own clock against the limit. The queue's owner makes
// and reaps its requests and cancels them itself, as only it may touch the
// queue: a request over its limit, or the run's interruption, sets the
// guard's stop, which the owner sees at its next reap (its waits are
// bounded by QueueWaitMs). A slot's word is its owner's, as a
// RequestWatch's: the low bit says in flight, the rest counts its requests.
struct QueueWatch {
  RequestWatch* owner = nullptr;  // the thread's watch: its node, direction and events
  std::unique_ptr<std::atomic<uint64_t>[]> words;
  uint32_t slots = 0;
  // The slot whose request ran over the limit (-1: none), set once.
  std::atomic<int32_t> timed_out_slot{-1};
  // The guard's own, under its lock.
  std::vector<uint64_t> seen;
  std::vector<std::chrono::steady_clock::time_point> since;
};

struct RunGuard {
  int32_t timeout_ms = 0;         // 0: no limit
  std::atomic<bool> stop{false};  // no further round, transfer or request starts
  std::atomic<bool> interrupted{false};
  std::atomic<bool> timed_out{false};  // a request of any watch ran over the limit
  std::mutex lock;
  std::condition_variable changed;
  std::vector<RequestWatch*> watches;
  std::vector<QueueWatch*> queues;
  GuardEvents events;
  bool ending = false;  // the process is ending: a request that returns now waits for it
  bool quit = false;
  bool run_ended = false;
  std::thread watchdog;
};

// Starts guarding: the console events come to this guard, and with a limit
// above 0 the watchdog thread runs. One guard at a time in a process.
void StartGuard(RunGuard* guard, int32_t timeout_ms, const GuardEvents& events);
// Ends it: the watchdog stops, the console events go back to their default.
void StopGuard(RunGuard* guard);

// The calling thread's requests to `backend` on `node_path` come under the
// guard.
void WatchThisThread(RunGuard* guard, RequestWatch* watch, const Backend& backend, bool writes,
                     const char* node_path);
// Waits while the guard is handling the watch; afterwards the watch may go.
void UnwatchThisThread(RunGuard* guard, RequestWatch* watch);

// The queue's `slots` requests come under the guard, as `owner`'s (which
// is watched already); a queue that goes leaves it with UnwatchQueue.
void WatchQueue(RunGuard* guard, QueueWatch* queue, RequestWatch* owner, uint32_t slots);
void UnwatchQueue(RunGuard* guard, QueueWatch* queue);
// How long a queue's owner may wait for a completion before it looks at
// the stop again.
int32_t QueueWaitMs(const RunGuard* guard);
// The owner gave its requests the grace period after cancelling them and
// `stuck` of them did not come back: the guard reports the run and ends
// the process, as for a stuck request of its own; this does not return
// when the guard has an end_process.
void QueueStuck(RunGuard* guard, QueueWatch* queue);

inline void QueueSlotBegun(QueueWatch* queue, uint32_t slot) {
  std::atomic<uint64_t>& word = queue->words[slot];
  word.store((word.load(std::memory_order_relaxed) + 2) | 1, std::memory_order_release);
}
inline void QueueSlotEnded(QueueWatch* queue, uint32_t slot) {
  std::atomic<uint64_t>& word = queue->words[slot];
  word.store(word.load(std::memory_order_relaxed) & ~uint64_t(1), std::memory_order_release);
}

// Around each ReadFile or WriteFile; a null watch is no guard.
//
// BeginRequest marks the request in flight, then looks at the stop: false
// when the run is stopping, and the request must not be made. The
// interrupt sets the stop, then looks at the watches; an interrupt must
// either find the request to cancel or the request find the stop, which
// needs each side's store ordered before its load. A fence there would
// cost the requester some tens of nanoseconds a request, so where the
// system has a process-wide barrier the interrupt pays instead: it calls
// the barrier between its store and its look, and that barrier falls on
// the requester either before its mark, and then its look comes after the
// stop, or after the mark, and then the mark is visible to the interrupt's
// look. The requester only keeps the compiler from swapping its mark and
// its look. Without the barrier both sides are sequentially consistent.
//
// EndRequest returns true when the guard took the request over (it timed
// out or the run was interrupted): the run is ending, and nothing further
// may be asked. The request and the guard's take-over meet as the mark and
// the stop do: the request marks its end, then looks at the claim; the
// guard makes its claim, then (after the barrier) looks at the word again,
// and keeps the claim only if the request is still in flight. One of them
// sees the other: the request that sees a claim settles it under the
// guard's lock, where the claim is either kept (taken over) or withdrawn.
bool EndTakenRequest(RequestWatch* watch);

// A claim the guard holds (a word's bit 1 is never set).
constexpr uint64_t kClaimHeld = 2;

// The owner's side of both meetings: its word set to `value`, then a look
// at what the guard sets (the stop, the claim), ordered by the guard's
// barrier or, without one, by both sides being sequentially consistent.
template <typename T>
T MarkThenLook(RequestWatch* watch, uint64_t value, const std::atomic<T>& guards) {
  if (watch->guard_fences) {
    watch->word.store(value, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return guards.load(std::memory_order_relaxed);
  }
  watch->word.store(value, std::memory_order_seq_cst);
  return guards.load(std::memory_order_seq_cst);
}

inline bool EndRequest(RequestWatch* watch) {
  if (!watch) return false;
  // A claim made or held: either is settled under the guard's lock.
  uint64_t claim = MarkThenLook(watch, watch->count, watch->claim);
  if ((claim | kClaimHeld) != (watch->count | 1 | kClaimHeld)) return false;
  return EndTakenRequest(watch);
}

inline bool BeginRequest(RequestWatch* watch) {
  if (!watch) return true;
  watch->count += 4;
  if (!MarkThenLook(watch, watch->count | 1, watch->guard->stop)) return true;
  // Withdrawn as if it had ended, through the guard should it have
  // claimed the mark meanwhile.
  EndRequest(watch);
  return false;
}

// Whether the guard took a request of this watch over for its time limit;
// a request it took over for an interruption, or one still in the driver
// when another watch's timed out, is not this watch's timeout.
inline bool TimedOut(const RequestWatch* watch) {
  return watch && watch->timed_out.load(std::memory_order_acquire);
}

// Whether the guard holds the watch's request: its thread makes no
// further change until the guard lets it go.
inline bool TakenOver(const RequestWatch* watch) {
  uint64_t claim = watch->claim.load(std::memory_order_acquire);
  return claim != 0 && claim == (watch->word.load(std::memory_order_acquire) | 1 | kClaimHeld);
}

// Whether the guard holds a request of this watch, in flight or back and
// waiting for the guard: a take-over, or a request in flight when another
// stayed stuck in the driver. Its thread changes nothing meanwhile, and
// once the process is ending it never will: what it wrote before that
// request may be read from the guard's thread (its report).
inline bool Held(const RequestWatch* watch) {
  return (watch->claim.load(std::memory_order_acquire) & kClaimHeld) != 0;
}

inline bool StopRequested(const RunGuard* guard) {
  return guard && guard->stop.load(std::memory_order_relaxed);
}

#endif
