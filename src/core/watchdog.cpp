#include "core/watchdog.h"

#include <chrono>
#include <cstdio>

#include "sys/sys.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kStateBits = 3;
constexpr uint64_t kInFlight = 1;
constexpr uint64_t kTaken = 2;

// How long a console-close event holds the process for the run's report:
// the system ends the process a few seconds after the event.
constexpr int kCloseWaitMs = 4000;

// How often a cancel that found no request is asked again.
constexpr int kCancelRetryMs = 10;

// Console events carry no context: the guard of the run in progress. Its
// lock is held while an event is handled, so the guard outlives it.
std::mutex current_lock;
RunGuard* current = nullptr;
std::atomic<int> events{0};

// The watchdog's look at a request: often enough that a limit is noticed
// within a tenth of it, rarely enough to cost nothing.
std::chrono::milliseconds PollPeriod(int32_t timeout_ms) {
  int32_t period = timeout_ms / 10;
  if (period < 1) period = 1;
  if (period > 100) period = 100;
  return std::chrono::milliseconds(period);
}

// Takes over the request `watch` has in flight as `seen`, with the guard's
// lock held: says why (a timeout), cancels it and gives it the grace period
// to come back. One that does not is stuck: the report of what ran is
// printed and the process ends.
void TakeOver(RunGuard* guard, RequestWatch* watch, uint64_t seen, bool timed_out,
              std::unique_lock<std::mutex>& held) {
  if (!watch->word.compare_exchange_strong(seen, (seen & ~kStateBits) | kTaken,
                                           std::memory_order_acq_rel))
    return;  // it came back meanwhile
  guard->stop.store(true);
  if (timed_out) {
    guard->timed_out.store(true);
    ErrorPrint(watch->writes ? kMsgWriteTimeout : kMsgReadTimeout, watch->node_path,
               guard->timeout_ms);
  }
  watch->returned = false;
  // A request marked in flight may not have reached the driver yet, and a
  // cancel before it does finds nothing: the cancel is asked again until
  // the request comes back or the grace period ends. Until it comes back
  // its thread makes no other request, so no later one is hit.
  auto deadline = Clock::now() + std::chrono::milliseconds(kCancelGraceMs);
  while (!watch->returned && Clock::now() < deadline) {
    uint32_t not_asked = 0;
    watch->backend->cancel(watch->thread, &not_asked);
    guard->changed.wait_for(held, std::chrono::milliseconds(kCancelRetryMs));
  }
  if (watch->returned) return;

  guard->ending = true;
  ErrorPrint(watch->writes ? kMsgWriteStuck : kMsgReadStuck, watch->node_path);
  if (guard->report) guard->report(guard->report_context);
  FlushStatus();
  fflush(stdout);
  fflush(stderr);
  SysEndProcess(1);
}

void Watch(RunGuard* guard) {
  const auto limit = std::chrono::milliseconds(guard->timeout_ms);
  std::vector<uint64_t> seen;
  std::vector<Clock::time_point> since;
  std::unique_lock<std::mutex> held(guard->lock);
  while (!guard->quit) {
    guard->changed.wait_for(held, PollPeriod(guard->timeout_ms));
    if (guard->quit) break;
    seen.resize(guard->watches.size(), 0);
    since.resize(guard->watches.size());
    auto now = Clock::now();
    for (size_t i = 0; i < guard->watches.size(); i++) {
      RequestWatch* watch = guard->watches[i];
      uint64_t word = watch->word.load(std::memory_order_acquire);
      if ((word & kStateBits) != kInFlight) {
        seen[i] = 0;
      } else if (word != seen[i]) {
        // First seen now: it began at the latest now, so a limit counted
        // from here is never short.
        seen[i] = word;
        since[i] = now;
      } else if (now - since[i] >= limit) {
        TakeOver(guard, watch, word, true, held);
        seen[i] = 0;
      }
    }
  }
}

bool OnConsoleEvent(ConsoleEvent event) {
  // A second interrupt ends the process at once.
  if (events.fetch_add(1) > 0) SysEndProcess(1);
  std::lock_guard<std::mutex> registry(current_lock);
  RunGuard* guard = current;
  if (!guard) return false;
  // What the run printed so far reaches the log now, should a second
  // interrupt end the process before the run's report.
  FlushStatus();
  fflush(stdout);
  std::unique_lock<std::mutex> held(guard->lock);
  guard->interrupted.store(true);
  guard->stop.store(true);
  for (RequestWatch* watch : guard->watches) {
    uint64_t word = watch->word.load(std::memory_order_acquire);
    if ((word & kStateBits) == kInFlight) TakeOver(guard, watch, word, false, held);
  }
  // Closing the console ends the process when the handler returns: the
  // run gets the time to print its report first.
  if (event == ConsoleEvent::kClose)
    guard->changed.wait_for(held, std::chrono::milliseconds(kCloseWaitMs),
                            [guard] { return guard->run_ended; });
  return true;
}

}  // namespace

void StartGuard(RunGuard* guard, int32_t timeout_ms, StuckReport report, void* report_context) {
  guard->timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
  guard->report = report;
  guard->report_context = report_context;
  {
    std::lock_guard<std::mutex> registry(current_lock);
    current = guard;
    events.store(0);
  }
  SysAddConsoleHandler(OnConsoleEvent);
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
  if (current == guard) current = nullptr;
}

void WatchThisThread(RunGuard* guard, RequestWatch* watch, const Backend& backend, bool writes,
                     const char* node_path) {
  watch->guard = guard;
  watch->backend = &backend;
  watch->writes = writes;
  watch->node_path = node_path;
  watch->thread = backend.this_thread();
  std::lock_guard<std::mutex> held(guard->lock);
  guard->watches.push_back(watch);
}

void UnwatchThisThread(RunGuard* guard, RequestWatch* watch) {
  {
    std::lock_guard<std::mutex> held(guard->lock);
    for (size_t i = 0; i < guard->watches.size(); i++)
      if (guard->watches[i] == watch) guard->watches.erase(guard->watches.begin() + (long)i);
  }
  if (watch->backend) watch->backend->release_thread(watch->thread);
  watch->thread = 0;
}

bool EndTakenRequest(RequestWatch* watch) {
  RunGuard* guard = watch->guard;
  std::unique_lock<std::mutex> held(guard->lock);
  watch->returned = true;
  guard->changed.notify_all();
  // The guard has given up on this request and is ending the process.
  while (guard->ending) guard->changed.wait(held);
  watch->word.store(watch->count, std::memory_order_release);
  return true;
}
