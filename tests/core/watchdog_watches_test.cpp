// The guard's own bookkeeping, in process: each watch's request timed from
// its own start while threads start and stop watching, a time-out that
// belongs to the watch it was taken over for, and an interrupt that cannot
// fall between the loop's stop check and the request. Requests here are
// mostly marks with no driver call behind them, held by their thread for as
// long as a test needs; each such wait has a bound. Run under the
// sanitizers too (the tsan preset's filter names this suite).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "core/discovery.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "support/tool_run.h"
#include "support/transcript.h"
#include "sys/sys.h"
#include "tools/kdma_rw/rounds.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBound(10000);

class WatchdogWatches : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// What the guard told, and when each watch's request began as its thread
// marked it.
struct Told {
  std::mutex lock;
  std::condition_variable changed;
  std::map<const RequestWatch*, Clock::time_point> began;
  struct Timeout {
    const RequestWatch* watch;
    Clock::duration in_flight;
  };
  std::vector<Timeout> timeouts;

  size_t TimeoutCount() {
    std::lock_guard<std::mutex> held(lock);
    return timeouts.size();
  }
  bool WaitForTimeouts(size_t count) {
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, kBound, [&] { return timeouts.size() >= count; });
  }
};

void OnTimeout(void* context, const RequestWatch& watch, int32_t) {
  Told* told = (Told*)context;
  std::lock_guard<std::mutex> held(told->lock);
  told->timeouts.push_back({&watch, Clock::now() - told->began[&watch]});
  told->changed.notify_all();
}

GuardEvents EventsOf(Told* told) {
  GuardEvents events;
  events.on_timeout = OnTimeout;
  events.context = told;
  return events;
}

void SleepFor(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// A request that is no driver call: marked, held until the guard takes it
// over, then `hold_ms` longer, as a driver slow to honour a cancel, before
// it comes back. What EndRequest said: whether the guard took it over.
bool HeldRequest(Told* told, RequestWatch* watch, int hold_ms) {
  {
    std::lock_guard<std::mutex> held(told->lock);
    told->began[watch] = Clock::now();
  }
  if (!BeginRequest(watch)) return false;
  auto deadline = Clock::now() + kBound;
  while (!TakenOver(watch) && Clock::now() < deadline) SleepFor(1);
  SleepFor(hold_ms);
  return EndRequest(watch);
}

size_t WatchCount(RunGuard* guard) {
  std::lock_guard<std::mutex> held(guard->lock);
  return guard->watches.size();
}

bool WaitUntil(const std::atomic<bool>& flag) {
  auto deadline = Clock::now() + kBound;
  while (!flag.load() && Clock::now() < deadline) SleepFor(1);
  return flag.load();
}

TEST_F(WatchdogWatches, EachRequestTimesOutOnItsOwnClockWhileThreadsComeAndGo) {
  // X watches first and A second. Once the watchdog has seen A's request,
  // X leaves and C comes with a request of the very count A's has: C is
  // timed from its own start, not from A's. While the guard holds A's
  // request (its thread lets it go 300 ms after the cancel), threads keep
  // joining and leaving, and A's thread leaves and frees its watch as soon
  // as its request is back.
  constexpr int kLimitMs = 400;
  Told told;
  RunGuard guard;
  StartGuard(&guard, kLimitMs, EventsOf(&told));

  RequestWatch x;
  std::atomic<bool> x_leaves{false};
  std::thread x_thread([&] {
    WatchThisThread(&guard, &x, SimBackend(), false, "x");
    WaitUntil(x_leaves);
    UnwatchThisThread(&guard, &x);
  });
  while (WatchCount(&guard) < 1) SleepFor(1);

  struct Requester {
    std::unique_ptr<RequestWatch> watch{new RequestWatch};
    const RequestWatch* id = nullptr;
    bool taken = false;
    bool timed_out = false;
  };
  Requester a, c;
  auto request = [&](Requester* r, const char* node) {
    r->id = r->watch.get();
    WatchThisThread(&guard, r->watch.get(), SimBackend(), false, node);
    r->taken = HeldRequest(&told, r->watch.get(), 300);
    r->timed_out = TimedOut(r->watch.get());
    UnwatchThisThread(&guard, r->watch.get());
    r->watch.reset();
  };
  std::thread a_thread(request, &a, "a");
  SleepFor(150);  // a few of the watchdog's looks
  x_leaves = true;
  x_thread.join();
  std::thread c_thread(request, &c, "c");

  ASSERT_TRUE(told.WaitForTimeouts(1));
  std::atomic<bool> done{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 6; t++)
    churn.emplace_back([&] {
      while (!done.load()) {
        RequestWatch watch;
        WatchThisThread(&guard, &watch, SimBackend(), true, "churn");
        if (BeginRequest(&watch)) EndRequest(&watch);
        UnwatchThisThread(&guard, &watch);
      }
    });
  a_thread.join();
  c_thread.join();
  done = true;
  for (std::thread& thread : churn) thread.join();
  StopGuard(&guard);

  EXPECT_TRUE(a.taken);
  EXPECT_TRUE(c.taken);
  EXPECT_TRUE(a.timed_out);
  EXPECT_TRUE(c.timed_out);
  ASSERT_EQ(told.timeouts.size(), 2u);
  for (const Told::Timeout& timeout : told.timeouts) {
    EXPECT_TRUE(timeout.watch == a.id || timeout.watch == c.id);
    EXPECT_GE(timeout.in_flight, milliseconds(kLimitMs))
        << (timeout.watch == c.id ? "c" : "a") << " timed out early";
  }
  EXPECT_NE(told.timeouts[0].watch, told.timeouts[1].watch);
}

TEST_F(WatchdogWatches, OnlyTheWatchTakenOverForItsLimitHasTimedOut) {
  // A's request runs over the limit; B's, begun later, is still within it
  // when the run is interrupted: B's request was interrupted, not timed
  // out.
  constexpr int kLimitMs = 1000;
  Told told;
  RunGuard guard;
  StartGuard(&guard, kLimitMs, EventsOf(&told));
  RequestWatch a, b;
  bool a_taken = false, b_taken = false;
  std::thread a_thread([&] {
    WatchThisThread(&guard, &a, SimBackend(), false, "a");
    a_taken = HeldRequest(&told, &a, 0);
    UnwatchThisThread(&guard, &a);
  });
  SleepFor(400);
  std::thread b_thread([&] {
    WatchThisThread(&guard, &b, SimBackend(), false, "b");
    b_taken = HeldRequest(&told, &b, 0);
    UnwatchThisThread(&guard, &b);
  });
  ASSERT_TRUE(told.WaitForTimeouts(1));
  a_thread.join();
  raise(SIGINT);
  b_thread.join();
  StopGuard(&guard);

  EXPECT_TRUE(guard.interrupted.load());
  EXPECT_TRUE(guard.timed_out.load());
  EXPECT_EQ(told.TimeoutCount(), 1u);
  EXPECT_TRUE(a_taken);
  EXPECT_TRUE(b_taken);
  EXPECT_TRUE(TimedOut(&a));
  EXPECT_FALSE(TimedOut(&b));
}

TEST_F(WatchdogWatches, ARequestEndingAsTheGuardTakesItOverIsEitherTakenOverOrNot) {
  // Requests held from 0.5 to 4.5 ms under a 1 ms limit end around the
  // time the watchdog takes them over, each under a guard of its own.
  // Whichever comes first, the two agree: the request is told it was taken
  // over exactly when the guard told a timeout, and nothing waits. With the
  // process-wide barrier where the system has one, and with fences on both
  // sides. (Which of the two happens in a round depends on the machine's
  // load: the test holds only their agreement.)
  std::vector<bool> kinds = {false};
  if (SysProcessBarrierAvailable()) kinds.push_back(true);
  for (bool guard_fences : kinds) {
    for (int round = 0; round < 150; round++) {
      Told told;
      RunGuard guard;
      StartGuard(&guard, 1, EventsOf(&told));
      RequestWatch watch;
      bool taken = false;
      std::thread requester([&] {
        WatchThisThread(&guard, &watch, SimBackend(), false, "race");
        watch.guard_fences = guard_fences;
        if (BeginRequest(&watch)) {
          auto until = Clock::now() + std::chrono::microseconds(500 + 40 * (round % 100));
          while (Clock::now() < until) {
          }
          taken = EndRequest(&watch);
        }
        UnwatchThisThread(&guard, &watch);
      });
      requester.join();
      StopGuard(&guard);
      const size_t timeouts = told.TimeoutCount();
      ASSERT_LE(timeouts, 1u);
      ASSERT_EQ(taken, timeouts == 1) << "round " << round << ", fences " << guard_fences;
      EXPECT_FALSE(TakenOver(&watch));
    }
  }
}

TEST_F(WatchdogWatches, AnInterruptAfterTheStopCheckStopsTheRequestsNotYetMade) {
  // The interrupt comes after the loop looked at the stop and before its
  // request is marked: it finds nothing to cancel, and the request, which
  // would hang, must not be made. The requests run on a thread of their
  // own, so that one made anyway is cancelled after a bound instead of
  // hanging the test.
  std::string error;
  ASSERT_TRUE(sim::SetUpFromOptions({"--reads", "c2h_0=hang"}, &error)) << error;
  sim::SetRecording(true);
  const std::string path = NodePath("c2h_0");
  const Backend& card = SimBackend();
  NodeOpening opening = OpenNodeAt(card, path.c_str(), false, 0);
  ASSERT_EQ(opening.failure, OpenFailure::kNone);
  const NodeHandle node = opening.node;

  RunGuard guard;
  StartGuard(&guard, 0, GuardEvents());
  RequestWatch watch;
  std::atomic<bool> checked{false}, go{false}, done{false};
  TransferResult transfer;
  bool round_ran = true;
  std::string buffer(64, '\0');
  std::thread requester([&] {
    WatchThisThread(&guard, &watch, SimBackend(), false, path.c_str());
    checked = !StopRequested(&guard);  // the loop's check: go on
    WaitUntil(go);
    TransferLoop loop;
    loop.backend = &card;
    loop.node = node;
    loop.watch = &watch;
    ReadTransfer(loop, (uint8_t*)&buffer[0], 64, &transfer);
    RunOptions options;
    options.length = 64;
    options.data = (uint8_t*)&buffer[0];
    RoundTarget target;
    target.backend = &card;
    target.node = node;
    target.node_path = path.c_str();
    target.watch = &watch;
    RoundResult round;
    round_ran = ReadRound(Console(), target, options, false, &round);
    options.data = nullptr;
    done = true;
    UnwatchThisThread(&guard, &watch);
  });
  ASSERT_TRUE(WaitUntil(checked));
  const ThreadToken thread = watch.thread;
  raise(SIGINT);
  auto deadline = Clock::now() + kBound;
  while (!guard.interrupted.load() && Clock::now() < deadline) SleepFor(1);
  ASSERT_TRUE(guard.interrupted.load());
  go = true;
  deadline = Clock::now() + milliseconds(3000);
  while (!done.load() && Clock::now() < deadline) SleepFor(1);
  bool lost = !done.load();
  // A request made anyway hangs: it is cancelled until the thread is done.
  while (!done.load()) {
    uint32_t not_asked = 0;
    card.cancel(thread, &not_asked);
    SleepFor(10);
  }
  requester.join();
  StopGuard(&guard);
  card.close(node);

  EXPECT_FALSE(lost) << "a request was made after the interrupt";
  EXPECT_TRUE(transfer.taken);
  EXPECT_FALSE(transfer.ok);
  EXPECT_EQ(transfer.requests, 0u);
  EXPECT_FALSE(round_ran);
  EXPECT_TRUE(CallsNamed("ReadFile").empty());
}

}  // namespace
