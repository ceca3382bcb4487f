// The simulated card serving several threads at once, as jobs that each run
// a channel on a thread of their own use it: requests on different nodes
// side by side through the file API, each thread's own simulated clock and
// its share of the link, opening and closing, the device-information sets,
// the record and trace of calls, and blocked requests thread by thread.
//
// Every wait has a bound. Threads that do not all finish within it fail the
// test and end the process at once, since a thread that never returns cannot
// be joined; a request that never returns runs in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_fixture.h"
#include "support/transcript.h"

namespace {

using namespace sim;

constexpr auto kBound = std::chrono::seconds(60);

// Threads that each run a job. The jobs start together, once all threads
// are up, so that their requests overlap.
class Workers {
 public:
  ~Workers() {
    if (!threads_.empty()) Join();
  }

  void Start(std::function<void()> job) {
    threads_.emplace_back([this, job] {
      {
        std::unique_lock<std::mutex> held(lock_);
        started_++;
        changed_.notify_all();
        if (!changed_.wait_for(held, kBound, [this] { return go_; })) return;
      }
      job();
      std::lock_guard<std::mutex> held(lock_);
      finished_++;
      changed_.notify_all();
    });
  }

  // Lets the jobs run once every thread has started, and waits for them
  // all to end.
  void Join(void) {
    std::unique_lock<std::mutex> held(lock_);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    bool up = changed_.wait_until(held, deadline, [this] { return started_ == threads_.size(); });
    go_ = true;
    changed_.notify_all();
    bool done =
        up && changed_.wait_until(held, deadline, [this] { return finished_ == threads_.size(); });
    held.unlock();
    if (!done) {
      fprintf(stderr, "%zu of %zu threads did not finish within %lld s\n",
              threads_.size() - finished_, threads_.size(), (long long)kBound.count());
      fflush(stderr);
      _exit(1);
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    started_ = finished_ = 0;
    go_ = false;
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t started_ = 0;
  size_t finished_ = 0;
  bool go_ = false;
};

// Waits up to the bound for `condition`; false when it never held.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

HANDLE OpenNode(const std::string& node, uint32_t device = 0) {
  return SimOpenNode(node, kSimNormal, device);
}

bool Seek(HANDLE handle, int64_t offset) { return SimSeek(handle, offset); }

// The card's clock, as the programs read it, in nanoseconds: the times
// these tests set are whole ones.
int64_t Now(void) {
  return ReadCounter(SimBackend()) / (CounterFrequency(SimBackend()) / 1000000000);
}

bool IsReadNode(const std::string& node) { return node.compare(0, 3, "h2c") != 0; }

// The loopback pattern, long enough for any request of these tests.
const std::vector<uint8_t>& LoopbackPattern(void) {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> pattern(1 << 20);
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = (uint8_t)i;
    return pattern;
  }();
  return bytes;
}

using SimConcurrency = SimFixture;

TEST_F(SimConcurrency, ChannelsAndMemoryNodesMoveTheirDataSideBySide) {
  constexpr int kRequests = 100000;
  Card({"--devices", "2"});
  LoopbackPattern();
  struct Outcome {
    int bad = 0;  // requests that failed or moved the wrong bytes
    std::vector<uint8_t> written;
  };
  const std::vector<std::pair<std::string, uint32_t>> nodes = {
      {"c2h_0", 0}, {"c2h_1", 0}, {"c2h_2", 0}, {"c2h_3", 0},   {"h2c_0", 0}, {"h2c_1", 0},
      {"h2c_2", 0}, {"h2c_3", 0}, {"user", 0},  {"control", 0}, {"c2h_0", 1}, {"user", 1},
  };
  std::vector<Outcome> outcomes(nodes.size());
  Workers workers;
  for (size_t t = 0; t < nodes.size(); t++) {
    workers.Start([&, t] {
      const std::string& node = nodes[t].first;
      Outcome& outcome = outcomes[t];
      HANDLE handle = OpenNode(node, nodes[t].second);
      if (handle == INVALID_HANDLE_VALUE) {
        outcome.bad = kRequests;
        return;
      }
      const bool memory = node == "user" || node == "control";
      std::vector<uint8_t> buffer(1024);
      for (int r = 0; r < kRequests; r++) {
        DWORD size = 1 + (DWORD)((r * 7 + t * 13) % 509);
        DWORD count = 0;
        if (memory) {
          // A round trip at an offset of this thread's own: what it wrote
          // comes back.
          int64_t offset = (r % 64) * 1024;
          for (DWORD i = 0; i < size; i++) buffer[i] = (uint8_t)(r + t + i);
          std::vector<uint8_t> sent(buffer.begin(), buffer.begin() + size);
          bool ok = Seek(handle, offset) && WriteFile(handle, buffer.data(), size, &count, nullptr);
          ok = ok && count == size && Seek(handle, offset);
          std::fill(buffer.begin(), buffer.end(), 0);
          ok = ok && ReadFile(handle, buffer.data(), size, &count, nullptr) && count == size;
          outcome.bad += !ok || !std::equal(sent.begin(), sent.end(), buffer.begin());
        } else if (IsReadNode(node)) {
          bool ok = ReadFile(handle, buffer.data(), size, &count, nullptr) && count == size;
          outcome.bad += !ok || memcmp(buffer.data(), LoopbackPattern().data(), size) != 0;
        } else {
          size = 1 + (DWORD)((r * 5 + t) % 64);
          for (DWORD i = 0; i < size; i++) buffer[i] = (uint8_t)(t * 64 + r + i);
          bool ok = WriteFile(handle, buffer.data(), size, &count, nullptr) && count == size;
          outcome.bad += !ok;
          outcome.written.insert(outcome.written.end(), buffer.begin(), buffer.begin() + size);
        }
      }
      if (!CloseHandle(handle)) outcome.bad++;
    });
  }
  workers.Join();
  for (size_t t = 0; t < nodes.size(); t++) {
    const std::string& node = nodes[t].first;
    EXPECT_EQ(outcomes[t].bad, 0) << node << " of device " << nodes[t].second;
    if (!IsReadNode(node)) {
      EXPECT_TRUE(sim::NodeContents(nodes[t].second, node) == outcomes[t].written) << node;
    }
  }
  EXPECT_EQ(sim::OpenHandles(), 0);
}

// Each thread holds one node open, made before any request so that the
// channels open are the same for every request; its clock starts at 0 and
// counts its own requests only.
TEST_F(SimConcurrency, EachThreadHasItsOwnExactSimulatedTime) {
  constexpr int kRequests = 200;
  constexpr DWORD kBytes = 60000;
  const struct {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> nodes;  // a thread each
    std::vector<int64_t> step_ns;    // each node's simulated time per request
    double link_mbps;                // each busy direction's aggregate; 0: not checked
  } cases[] = {
      {"rate and latency without a link: nothing shared",
       {"--rate", "1000", "--latency-us", "4"},
       {"c2h_0", "c2h_1", "c2h_2", "c2h_3"},
       {64000, 64000, 64000, 64000},
       0},
      {"the link alone, one channel", {"--link", "4000"}, {"c2h_0"}, {15000}, 4000},
      {"the link alone, two channels",
       {"--link", "4000"},
       {"c2h_0", "c2h_3"},
       {30000, 30000},
       4000},
      {"the link alone, four channels",
       {"--link", "4000"},
       {"c2h_0", "c2h_1", "c2h_2", "c2h_3"},
       {60000, 60000, 60000, 60000},
       4000},
      {"four channels with a small latency",
       {"--link", "4000", "--latency-us", "0.02"},
       {"c2h_0", "c2h_1", "c2h_2", "c2h_3"},
       {60020, 60020, 60020, 60020},
       4000},
      {"one channel held to its rate below the link",
       {"--link", "4000", "--rate", "3000", "--latency-us", "4"},
       {"c2h_1"},
       {24000},
       0},
      {"two channels held to their share below the rate",
       {"--link", "4000", "--rate", "3000", "--latency-us", "4"},
       {"c2h_1", "c2h_2"},
       {34000, 34000},
       0},
      {"four channels held to their share below the rate",
       {"--link", "4000", "--rate", "3000", "--latency-us", "4"},
       {"c2h_0", "c2h_1", "c2h_2", "c2h_3"},
       {64000, 64000, 64000, 64000},
       0},
      {"writers share the other direction",
       {"--link", "4000"},
       {"h2c_0", "h2c_1", "h2c_2", "h2c_3"},
       {60000, 60000, 60000, 60000},
       4000},
      {"each direction is shared by its own channels",
       {"--link", "4000"},
       {"c2h_0", "h2c_0", "c2h_1", "h2c_1"},
       {30000, 30000, 30000, 30000},
       4000},
      {"memory nodes are off the link",
       {"--link", "4000", "--latency-us", "2"},
       {"user", "c2h_0", "control"},
       {2000, 17000, 2000},
       0},
      {"memory nodes keep the rate",
       {"--link", "4000", "--rate", "3000"},
       {"user", "c2h_2", "c2h_3"},
       {20000, 30000, 30000},
       0},
  };
  for (const auto& c : cases) {
    Card(c.card);
    std::vector<HANDLE> handles;
    for (const std::string& node : c.nodes) {
      handles.push_back(OpenNode(node));
      ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << c.name << ": " << node;
    }
    std::vector<int64_t> start(c.nodes.size(), -1), elapsed(c.nodes.size(), -1);
    std::vector<int> bad(c.nodes.size(), 0);
    Workers workers;
    for (size_t t = 0; t < c.nodes.size(); t++) {
      workers.Start([&, t] {
        const bool memory = c.nodes[t] == "user" || c.nodes[t] == "control";
        std::vector<uint8_t> buffer(kBytes, (uint8_t)t);
        start[t] = Now();
        for (int r = 0; r < kRequests; r++) {
          DWORD count = 0;
          if (memory && !Seek(handles[t], 0)) bad[t]++;
          BOOL ok = IsReadNode(c.nodes[t])
                        ? ReadFile(handles[t], buffer.data(), kBytes, &count, nullptr)
                        : WriteFile(handles[t], buffer.data(), kBytes, &count, nullptr);
          bad[t] += !ok || count != kBytes;
        }
        elapsed[t] = Now() - start[t];
      });
    }
    workers.Join();
    for (HANDLE handle : handles) EXPECT_TRUE(CloseHandle(handle)) << c.name;

    std::map<bool, std::pair<uint64_t, int64_t>> directions;  // reads: bytes, longest time
    for (size_t t = 0; t < c.nodes.size(); t++) {
      const std::string what = std::string(c.name) + ": " + c.nodes[t];
      EXPECT_EQ(bad[t], 0) << what;
      EXPECT_EQ(start[t], 0) << what;
      EXPECT_EQ(elapsed[t], kRequests * c.step_ns[t]) << what;
      auto& direction = directions[IsReadNode(c.nodes[t])];
      direction.first += (uint64_t)kRequests * kBytes;
      direction.second = std::max(direction.second, elapsed[t]);
    }
    if (c.link_mbps > 0) {
      for (const auto& direction : directions) {
        double mbps = (double)direction.second.first * 1000.0 / (double)direction.second.second;
        EXPECT_NEAR(mbps, c.link_mbps, c.link_mbps * 0.005) << c.name;
      }
    }
  }
}

TEST_F(SimConcurrency, ClockStartsAtZeroInEachRunOnEveryThread) {
  Card({"--rate", "1", "--latency-us", "3"});
  HANDLE source = OpenNode("c2h_0");
  std::vector<uint8_t> buffer(16);
  DWORD count = 0;
  ASSERT_EQ(Now(), 0);
  ASSERT_TRUE(ReadFile(source, buffer.data(), 4, &count, nullptr));
  EXPECT_EQ(Now(), 7000);
  CloseHandle(source);
  // Another thread's clock is its own, from 0, whatever this one's says.
  int64_t other_before = -1, other_after = -1;
  {
    Workers workers;
    workers.Start([&] {
      other_before = Now();
      HANDLE node = OpenNode("c2h_1");
      DWORD got = 0;
      uint8_t bytes[16];
      ReadFile(node, bytes, 10, &got, nullptr);
      other_after = Now();
      CloseHandle(node);
    });
    workers.Join();
  }
  EXPECT_EQ(other_before, 0);
  EXPECT_EQ(other_after, 13000);
  EXPECT_EQ(Now(), 7000);
  // A new run starts this thread's clock again.
  Card({"--rate", "1"});
  EXPECT_EQ(Now(), 0);
  sim::Reset();
  Card({"--latency-us", "1"});
  EXPECT_EQ(Now(), 0);
}

TEST_F(SimConcurrency, NodesOpenToOneHandleAtATimeUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kAttempts = 3000;
  Card({"--devices", "2"});
  sim::SetRecording(true);
  const std::vector<std::pair<std::string, uint32_t>> nodes = {
      {"user", 0}, {"c2h_0", 0}, {"control", 1}, {"h2c_2", 1}, {"c2h_3", 1}};
  std::atomic<int> holders[5] = {};
  std::mutex open_lock;
  std::set<HANDLE> open_now;  // the handles held at this moment, all distinct
  struct Outcome {
    int opened = 0, refused = 0, bad = 0;
  };
  std::vector<Outcome> outcomes(kThreads);
  Workers workers;
  for (int t = 0; t < kThreads; t++) {
    workers.Start([&, t] {
      Outcome& outcome = outcomes[t];
      uint8_t buffer[32] = {};
      for (int a = 0; a < kAttempts; a++) {
        size_t n = (size_t)(t + a) % nodes.size();
        SetLastError(0);
        HANDLE handle = OpenNode(nodes[n].first, nodes[n].second);
        if (handle == INVALID_HANDLE_VALUE) {
          outcome.refused++;
          outcome.bad += GetLastError() != kErrorSharingViolation;
          continue;
        }
        outcome.opened++;
        outcome.bad += holders[n].fetch_add(1) != 0;
        {
          std::lock_guard<std::mutex> held(open_lock);
          outcome.bad += !open_now.insert(handle).second;
        }
        // The handle reaches its own node: a channel's request of the other
        // direction fails with 1, a memory node takes either.
        DWORD count = 0;
        bool reads = IsReadNode(nodes[n].first);
        BOOL ok = reads ? ReadFile(handle, buffer, 32, &count, nullptr)
                        : WriteFile(handle, buffer, 32, &count, nullptr);
        outcome.bad += !ok || count != 32;
        if (nodes[n].first.compare(0, 3, "c2h") == 0)
          outcome.bad += memcmp(buffer, LoopbackPattern().data(), 32) != 0;
        {
          std::lock_guard<std::mutex> held(open_lock);
          open_now.erase(handle);
        }
        holders[n].fetch_sub(1);
        outcome.bad += !CloseHandle(handle);
      }
    });
  }
  workers.Join();
  int opened = 0, refused = 0;
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(outcomes[t].bad, 0) << "thread " << t;
    opened += outcomes[t].opened;
    refused += outcomes[t].refused;
  }
  EXPECT_EQ(opened + refused, kThreads * kAttempts);
  EXPECT_GT(opened, 0);
  EXPECT_EQ(sim::OpenHandles(), 0);
  // Every call recorded once, with its outcome.
  std::vector<sim::Call> opens = CallsNamed("CreateFileA");
  EXPECT_EQ((int)opens.size(), kThreads * kAttempts);
  int refusals = 0;
  for (const sim::Call& call : opens) refusals += !call.ok && call.error == 32;
  EXPECT_EQ(refusals, refused);
  std::vector<sim::Call> closes = CallsNamed("CloseHandle");
  EXPECT_EQ((int)closes.size(), opened);
  EXPECT_TRUE(std::all_of(closes.begin(), closes.end(), [](const sim::Call& c) { return c.ok; }));
  EXPECT_EQ(CallsNamed("ReadFile").size() + CallsNamed("WriteFile").size(), (size_t)opened);
}

TEST_F(SimConcurrency, DeviceInformationSetsFromManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 400;
  constexpr uint32_t kDevices = 3;
  Card({"--devices", std::to_string(kDevices)});
  std::vector<std::vector<uintptr_t>> made(kThreads);
  std::vector<int> bad(kThreads, 0);
  Workers workers;
  for (int t = 0; t < kThreads; t++) {
    workers.Start([&, t] {
      for (int r = 0; r < kRounds; r++) {
        HDEVINFO set = SetupDiGetClassDevsA(&kDeviceInterfaceClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
          bad[t]++;
          continue;
        }
        made[t].push_back((uintptr_t)set);
        for (DWORD index = 0;; index++) {
          SP_DEVICE_INTERFACE_DATA data = {};
          data.cbSize = sizeof data;
          if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kDeviceInterfaceClass, index, &data)) {
            bad[t] += index != kDevices || GetLastError() != kErrorNoMoreItems;
            break;
          }
          DWORD required = 0;
          SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
          std::vector<uint8_t> storage(required);
          auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)storage.data();
          detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
          bool ok = SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr,
                                                     nullptr) != FALSE;
          bad[t] += !ok || DevicePath(index) != detail->DevicePath;
        }
        bad[t] += !SetupDiDestroyDeviceInfoList(set);
        // A destroyed set is gone for every thread.
        bad[t] += SetupDiDestroyDeviceInfoList(set) != FALSE;
      }
    });
  }
  workers.Join();
  std::set<uintptr_t> distinct;
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(bad[t], 0) << "thread " << t;
    distinct.insert(made[t].begin(), made[t].end());
  }
  EXPECT_EQ(distinct.size(), (size_t)kThreads * kRounds);
  EXPECT_EQ(sim::OpenDeviceInfoSets(), 0);
}

TEST_F(SimConcurrency, RecordAndTraceHoldEveryCallOnceAndWhole) {
  constexpr int kRequests = 2000;
  const std::string trace = TestDir() + "/trace";
  Card({"--trace", trace});
  sim::SetRecording(true);
  const std::vector<std::string> nodes = {"c2h_0", "c2h_1", "c2h_2", "c2h_3",
                                          "h2c_0", "h2c_1", "h2c_2", "h2c_3"};
  // Each thread's request sizes are its own: thread t asks for 1000 t + 1
  // up to 1000 t + 100 bytes.
  auto size_of = [](size_t t, int r) { return (DWORD)(1000 * t + 1 + r % 100); };
  Workers workers;
  for (size_t t = 0; t < nodes.size(); t++) {
    workers.Start([&, t] {
      HANDLE handle = OpenNode(nodes[t]);
      std::vector<uint8_t> buffer(1000 * nodes.size());
      for (int r = 0; r < kRequests; r++) {
        DWORD count = 0;
        if (IsReadNode(nodes[t]))
          ReadFile(handle, buffer.data(), size_of(t, r), &count, nullptr);
        else
          WriteFile(handle, buffer.data(), size_of(t, r), &count, nullptr);
      }
      CloseHandle(handle);
    });
  }
  workers.Join();
  sim::CloseTrace();

  // Each node's calls, in its thread's order, each once.
  const std::vector<sim::Call>& calls = sim::Calls();
  ASSERT_EQ(calls.size(), nodes.size() * (kRequests + 2));
  std::map<std::string, std::vector<const sim::Call*>> by_node;
  for (const sim::Call& call : calls) {
    std::string node = call.target.substr(call.target.rfind('\\') + 1);
    by_node[node].push_back(&call);
  }
  for (size_t t = 0; t < nodes.size(); t++) {
    const auto& mine = by_node[nodes[t]];
    ASSERT_EQ(mine.size(), (size_t)kRequests + 2) << nodes[t];
    EXPECT_EQ(mine.front()->name, "CreateFileA") << nodes[t];
    EXPECT_EQ(mine.back()->name, "CloseHandle") << nodes[t];
    int bad = 0;
    for (int r = 0; r < kRequests; r++) {
      const sim::Call& call = *mine[r + 1];
      bad += call.name != (IsReadNode(nodes[t]) ? "ReadFile" : "WriteFile") ||
             call.size != size_of(t, r) || call.bytes != call.size || !call.ok;
    }
    EXPECT_EQ(bad, 0) << nodes[t];
  }
  // The trace has the same calls in the same order, a whole line each.
  std::string expected;
  for (const sim::Call& call : calls) expected += sim::FormatCall(call) + "\n";
  EXPECT_TRUE(ReadBytes(trace) == expected);
}

TEST_F(SimConcurrency, HangsAreCancelledThreadByThread) {
  // Each thread: 4 bytes, a request that hangs until its thread is
  // cancelled, then 4 bytes again; 3 us per request and 1 us per byte.
  const std::vector<std::string> nodes = {"c2h_0", "c2h_2", "h2c_1", "h2c_3"};
  Card({"--reads", "c2h_0=4,hang", "--reads", "c2h_2=4,hang", "--writes", "h2c_1=4,hang",
        "--writes", "h2c_3=4,hang", "--rate", "1", "--latency-us", "3"});
  // No request in flight: nothing to cancel.
  const Backend& card = SimBackend();
  ThreadToken self = card.this_thread();
  uint32_t not_found = 0;
  EXPECT_FALSE(card.cancel(self, &not_found));
  EXPECT_EQ(not_found, kErrorNotFound);
  card.release_thread(self);

  const size_t n = nodes.size();
  std::vector<std::atomic<ThreadToken>> ids(n);
  std::vector<std::atomic<bool>> returned(n);
  std::vector<DWORD> results(n * 3, 0), errors(n * 3, 0);
  std::vector<int64_t> elapsed(n, 0);
  Workers workers;
  for (size_t t = 0; t < n; t++) {
    workers.Start([&, t] {
      ids[t] = card.this_thread();
      HANDLE handle = OpenNode(nodes[t]);
      uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      for (int r = 0; r < 3; r++) {
        DWORD count = 0;
        SetLastError(0);
        BOOL ok = IsReadNode(nodes[t]) ? ReadFile(handle, buffer, 4, &count, nullptr)
                                       : WriteFile(handle, buffer, 4, &count, nullptr);
        results[t * 3 + r] = ok ? count : 1000;
        errors[t * 3 + r] = ok ? 0 : GetLastError();
        if (r == 1) returned[t] = true;
      }
      elapsed[t] = Now();
      CloseHandle(handle);
    });
  }
  // Each blocked request ends when its own thread is cancelled, and only
  // then: the others stay blocked.
  std::vector<bool> cancelled(n, false), alone(n, false);
  std::thread release([&] {
    for (size_t t = 0; t < n; t++) {
      cancelled[t] = Eventually([&] {
        uint32_t error = 0;
        return ids[t] != 0 && card.cancel(ids[t], &error);
      });
      alone[t] = Eventually([&] { return returned[t].load(); });
      for (size_t later = t + 1; later < n; later++) alone[t] = alone[t] && !returned[later];
    }
  });
  workers.Join();
  release.join();
  for (size_t t = 0; t < n; t++) {
    EXPECT_TRUE(cancelled[t]) << nodes[t];
    EXPECT_TRUE(alone[t]) << nodes[t];
    EXPECT_EQ(results[t * 3], 4u) << nodes[t];
    EXPECT_EQ(results[t * 3 + 1], 1000u) << nodes[t];
    EXPECT_EQ(errors[t * 3 + 1], kErrorOperationAborted) << nodes[t];
    EXPECT_EQ(results[t * 3 + 2], 4u) << nodes[t];
    // Three latencies and eight bytes: the wait took no simulated time.
    EXPECT_EQ(elapsed[t], 17000) << nodes[t];
  }
  EXPECT_EQ(sim::OpenHandles(), 0);
}

// In a child: c2h_0's thread gets stuck in its second request and ignores
// its cancellation, while the threads on c2h_1..3 complete. The thread that
// cancelled it, with no clock of its own yet, reads the stuck thread's time,
// as the watchdog's report of a stuck request does; any other new thread
// starts its own clock at 0, also while the request is stuck. Ends the
// child with 0 when all of that holds, else says what did not.
void StuckRequestAmongOthers(void) {
  std::string error;
  if (!sim::SetUpFromOptions({"--reads", "c2h_0=4,stuck", "--rate", "1", "--latency-us", "3"},
                             &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    _exit(2);
  }
  std::atomic<ThreadToken> stuck_id{0};
  std::atomic<bool> stuck_returned{false};
  std::thread([&] {
    stuck_id = SimBackend().this_thread();
    HANDLE handle = OpenNode("c2h_0");
    uint8_t buffer[8];
    DWORD count = 0;
    ReadFile(handle, buffer, 4, &count, nullptr);
    ReadFile(handle, buffer, 4, &count, nullptr);
    stuck_returned = true;
  }).detach();
  std::vector<int> bad(3, 0);
  std::vector<int64_t> elapsed(3, 0);
  {
    Workers workers;
    for (int t = 0; t < 3; t++) {
      workers.Start([&, t] {
        HANDLE handle = OpenNode("c2h_" + std::to_string(t + 1));
        uint8_t buffer[64];
        for (int r = 0; r < 1000; r++) {
          DWORD count = 0;
          bad[t] += !ReadFile(handle, buffer, 64, &count, nullptr) || count != 64 ||
                    memcmp(buffer, LoopbackPattern().data(), 64) != 0;
        }
        elapsed[t] = Now();
        bad[t] += !CloseHandle(handle);
      });
    }
    workers.Join();
  }
  std::string failures;
  for (int t = 0; t < 3; t++) {
    if (bad[t]) failures += "c2h_" + std::to_string(t + 1) + " failed requests; ";
    if (elapsed[t] != 1000 * 67000) failures += "c2h_" + std::to_string(t + 1) + " time; ";
  }
  int64_t fresh = -1, reporter = -1;
  std::thread([&] {
    bool found = Eventually([&] {
      uint32_t not_asked = 0;
      return stuck_id != 0 && SimBackend().cancel(stuck_id, &not_asked);
    });
    if (!found) failures += "the stuck request was never in flight; ";
    reporter = Now();
  }).join();
  if (reporter != 7000) failures += "the reporting thread read " + std::to_string(reporter) + "; ";
  std::thread([&] { fresh = Now(); }).join();
  if (fresh != 0) failures += "a new thread's clock read " + std::to_string(fresh) + "; ";
  if (stuck_returned) failures += "the stuck request returned; ";
  if (sim::OpenHandles() != 1) failures += "handles open: " + std::to_string(sim::OpenHandles());
  if (!failures.empty()) {
    fprintf(stderr, "%s\n", failures.c_str());
    _exit(1);
  }
  _exit(0);
}

TEST_F(SimConcurrency, StuckRequestHoldsOnlyItsOwnThread) {
  EXPECT_EXIT(StuckRequestAmongOthers(), testing::ExitedWithCode(0), "");
}

TEST(SimLinkOption, HelpAndBadValues) {
  ToolRun help = RunProgram(KdmaSimPath(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\n  --link MBPS "), std::string::npos) << help.out;
  for (const char* value : {"0", "-1", "x", "", "2e12", "0.05", "1000000.1"}) {
    ToolRun run = RunProgram(KdmaSimPath(), {"--link", value, "--", "c2h_0", "read", "0"});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_EQ(run.out, "") << value;
    EXPECT_EQ(run.err, std::string("kdma_sim: bad card option --link ") + value +
                           ": expected MB/s from 0.1 to 1000000\n");
  }
  ToolRun missing = RunProgram(KdmaSimPath(), {"--link"});
  EXPECT_EQ(missing.err, "kdma_sim: card option --link needs a value\n");
}

TEST(SimLinkOption, OneChannelRunsAtTheLinkOrItsRateWhicheverIsLower) {
  // A run of the tool opens one node: a channel has the whole link to
  // itself, on simulated time also without --rate; a memory node is not on
  // the link. Each run prints what the same run at the rate in force prints.
  const struct {
    std::vector<std::string> card, same_as, args;
  } cases[] = {
      {{"--link", "1"}, {"--rate", "1"}, {"c2h_0", "read", "0", "-l", "2", "--verify"}},
      {{"--link", "2", "--rate", "1"}, {"--rate", "1"}, {"c2h_1", "read", "0", "-l", "4"}},
      {{"--link", "1", "--rate", "2"}, {"--rate", "1"}, {"h2c_0", "write", "0", "1", "2", "3"}},
      {{"--link", "1", "--rate", "1", "--latency-us", "1"},
       {"--rate", "1", "--latency-us", "1"},
       {"c2h_0", "read", "0", "-l", "3", "-n", "2"}},
      {{"--link", "1", "--latency-us", "5"},
       {"--latency-us", "5"},
       {"user", "write", "0", "1", "2", "3"}},
      {{"--link", "0.5", "--rate", "7"}, {"--rate", "0.5"}, {"h2c_3", "write", "0", "1"}},
  };
  for (const auto& c : cases) {
    auto run = [&](const std::vector<std::string>& card) {
      std::vector<std::string> args = card;
      args.push_back("--");
      args.insert(args.end(), c.args.begin(), c.args.end());
      return RunProgram(KdmaSimPath(), args);
    };
    ToolRun linked = run(c.card), reference = run(c.same_as);
    const std::string what = c.card[1] + " " + c.args[0];
    EXPECT_EQ(linked.status, 0) << what;
    EXPECT_EQ(linked.status, reference.status) << what;
    EXPECT_EQ(linked.out, reference.out) << what;
    EXPECT_EQ(linked.err, reference.err) << what;
  }
  // The figures are simulated ones: exact.
  ToolRun run = RunProgram(KdmaSimPath(), {"--link", "1", "--", "c2h_0", "read", "0", "-l", "2"});
  EXPECT_NE(run.out.find(Transferred(2, AtOneMBps(2))), std::string::npos) << run.out;
}

}  // namespace
