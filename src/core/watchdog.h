// The run's guard over its driver requests: a time limit on each request,
// and the run's interruption (Ctrl-C, Ctrl-Break, closing the console;
// SIGINT and SIGTERM elsewhere). A request over its limit, or in flight
// when the run is interrupted, is cancelled; one that does not end within
// the grace period after that is stuck in the driver, and the run's report
// of what ran is printed before the process ends without waiting for it.
//
// Each thread that makes requests has a RequestWatch; marking a request
// costs a store before it and a compare-and-swap after it, and the
// watchdog thread looks at the watches a few times per limit, so a request
// costs no system call and no lock.
#ifndef KDMA_TRANSFER_WATCHDOG_H
#define KDMA_TRANSFER_WATCHDOG_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/backend.h"

// How long a cancelled request may take to end before it counts as stuck.
constexpr int kCancelGraceMs = 2000;

struct RunGuard;

struct RequestWatch {
  // The request word: its low two bits say idle, in flight or taken over by
  // the guard; the rest counts the thread's requests, so that the watchdog
  // tells a request that hangs from a stream of quick ones.
  std::atomic<uint64_t> word{0};
  uint64_t count = 0;  // the owner's copy of the word's count
  RunGuard* guard = nullptr;
  const Backend* backend = nullptr;  // whose requests, cancelled through it
  ThreadToken thread = 0;            // the requesting thread, as the backend cancels it
  bool writes = false;               // write requests, else reads
  const char* node_path = "";
  bool returned = false;  // a taken-over request came back (under the guard's lock)
};

// What the stuck path prints before the process ends: the report of what
// ran, given by the code that runs the requests.
typedef void (*StuckReport)(void* context);

struct RunGuard {
  int32_t timeout_ms = 0;         // 0: no limit
  std::atomic<bool> stop{false};  // no further round or transfer starts
  std::atomic<bool> interrupted{false};
  std::atomic<bool> timed_out{false};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<RequestWatch*> watches;
  StuckReport report = nullptr;
  void* report_context = nullptr;
  bool ending = false;  // the process is ending: a request that returns now waits for it
  bool quit = false;
  bool run_ended = false;
  std::thread watchdog;
};

// Starts guarding: the console events come to this guard, and with a limit
// above 0 the watchdog thread runs. One guard at a time in a process.
void StartGuard(RunGuard* guard, int32_t timeout_ms, StuckReport report, void* report_context);
// Ends it: the watchdog stops, the console events go back to their default.
void StopGuard(RunGuard* guard);

// The calling thread's requests to `backend` on `node_path` come under the
// guard.
void WatchThisThread(RunGuard* guard, RequestWatch* watch, const Backend& backend, bool writes,
                     const char* node_path);
void UnwatchThisThread(RunGuard* guard, RequestWatch* watch);

// Around each ReadFile or WriteFile; a null watch is no guard. EndRequest
// returns true when the guard took the request over (it timed out or the
// run was interrupted): the run is ending, and nothing further may be asked.
bool EndTakenRequest(RequestWatch* watch);

inline void BeginRequest(RequestWatch* watch) {
  if (!watch) return;
  watch->count += 4;
  watch->word.store(watch->count | 1, std::memory_order_release);
}

inline bool EndRequest(RequestWatch* watch) {
  if (!watch) return false;
  uint64_t expected = watch->count | 1;
  if (watch->word.compare_exchange_strong(expected, watch->count, std::memory_order_acq_rel))
    return false;
  return EndTakenRequest(watch);
}

// Whether the guard took the watch's request over for its time limit.
inline bool TimedOut(const RequestWatch* watch) {
  return watch && watch->guard->timed_out.load(std::memory_order_relaxed);
}

// Whether the guard holds the watch's request: its thread makes no
// further change until the guard lets it go.
inline bool TakenOver(const RequestWatch* watch) {
  return (watch->word.load(std::memory_order_acquire) & 3) == 2;
}

inline bool StopRequested(const RunGuard* guard) {
  return guard && guard->stop.load(std::memory_order_relaxed);
}

#endif
