// The request loop (core/transfer.h) on the simulated card: short
// completions continued, empty ones ending it (a packet's end in
// end-of-packet mode), failed and over-reported requests, a size of 0, a
// write of one request, and a request the guard takes over; on a fake
// backend, the run's stop seen between two requests.
#include "core/transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "core/discovery.h"
#include "core/watchdog.h"
#include "support/tool_run.h"
#include "support/transcript.h"
#include "sys/errors.h"

namespace {

class Transfer : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

struct Expected {
  uint32_t bytes;
  uint32_t requests;
  bool ok;
  bool ended_by_packet;
  uint32_t error;
  bool over_reported;
};

void ExpectResult(const TransferResult& got, const Expected& want, const std::string& name) {
  EXPECT_EQ(got.bytes, want.bytes) << name;
  EXPECT_EQ(got.requests, want.requests) << name;
  EXPECT_EQ(got.ok, want.ok) << name;
  EXPECT_EQ(got.ended_by_packet, want.ended_by_packet) << name;
  EXPECT_EQ(got.error, want.error) << name;
  EXPECT_EQ(got.over_reported, want.over_reported) << name;
  EXPECT_FALSE(got.taken) << name;
}

NodeHandle Open(const std::vector<std::string>& card, const std::string& node, bool eop = false) {
  std::string error;
  EXPECT_TRUE(sim::SetUpFromOptions(card, &error)) << error;
  sim::SetRecording(true);
  uint32_t code = 0;
  return SimBackend().open(NodePath(node).c_str(), eop, &code);
}

// The loop on a node of the simulated card, as kdma_perf runs it.
TransferLoop On(NodeHandle node, bool eop = false, RequestWatch* watch = nullptr) {
  TransferLoop loop;
  loop.backend = &SimBackend();
  loop.node = node;
  loop.eop = eop;
  loop.watch = watch;
  return loop;
}

void Close(NodeHandle node) { SimBackend().close(node); }

std::vector<uint64_t> RequestSizes(const std::string& call) {
  std::vector<uint64_t> sizes;
  for (const sim::Call& c : CallsNamed(call)) sizes.push_back(c.size);
  return sizes;
}

TEST_F(Transfer, ReadsOfSixtyFourBytes) {
  const struct {
    const char* name;
    std::vector<std::string> card;
    bool eop;
    Expected want;
    std::vector<uint64_t> requests;
  } cases[] = {
      {"completes at once", {}, false, {64, 1, true, false, 0, false}, {64}},
      {"10, then the rest",
       {"--reads", "c2h_0=10"},
       false,
       {64, 2, true, false, 0, false},
       {64, 54}},
      {"10, 20, then the rest",
       {"--reads", "c2h_0=10,20"},
       false,
       {64, 3, true, false, 0, false},
       {64, 54, 34}},
      {"empty at once", {"--reads", "c2h_0=0"}, false, {0, 1, false, false, 0, false}, {64}},
      {"empty after 10",
       {"--reads", "c2h_0=10,0"},
       false,
       {10, 2, false, false, 0, false},
       {64, 54}},
      {"empty at once, end of packet",
       {"--reads", "c2h_0=0"},
       true,
       {0, 1, true, true, 0, false},
       {64}},
      {"empty after 10, end of packet",
       {"--reads", "c2h_0=10,0"},
       true,
       {10, 2, true, true, 0, false},
       {64, 54}},
      {"packets of 16", {"--packet", "c2h_0=16"}, true, {16, 2, true, true, 0, false}, {64, 48}},
      {"packets of 16 without the mode",
       {"--packet", "c2h_0=16"},
       false,
       {64, 1, true, false, 0, false},
       {64}},
      {"fails at once", {"--reads", "c2h_0=e31"}, false, {0, 1, false, false, 31, false}, {64}},
      {"fails after 10",
       {"--reads", "c2h_0=10,e1167"},
       false,
       {10, 2, false, false, 1167, false},
       {64, 54}},
      {"fails after 10, end of packet",
       {"--reads", "c2h_0=10,e1167"},
       true,
       {10, 2, false, false, 1167, false},
       {64, 54}},
      // Nothing past the request is believed: the count is cut to it and the
      // transfer fails, whatever comes after.
      {"reports 70 for 64", {"--reads", "c2h_0=70"}, false, {64, 1, false, false, 0, true}, {64}},
      {"reports 60 for the last 54",
       {"--reads", "c2h_0=10,60"},
       false,
       {64, 2, false, false, 0, true},
       {64, 54}},
      {"reports 2^32 - 1",
       {"--reads", "c2h_0=4294967295"},
       false,
       {64, 1, false, false, 0, true},
       {64}},
  };
  for (const auto& c : cases) {
    NodeHandle handle = Open(c.card, "c2h_0", c.eop);
    ASSERT_NE(handle, kNoNode) << c.name;
    std::string buffer(64, '\xEE');
    TransferResult result;
    ReadTransfer(On(handle, c.eop), (uint8_t*)&buffer[0], 64, &result);
    ExpectResult(result, c.want, c.name);
    EXPECT_EQ(RequestSizes("ReadFile"), c.requests) << c.name;
    // What moved is the loopback stream of the transfer, continued across
    // requests; the rest of the buffer is left alone.
    EXPECT_EQ(buffer.substr(0, result.bytes), Pattern(result.bytes)) << c.name;
    EXPECT_EQ(buffer.substr(result.bytes), std::string(64 - result.bytes, '\xEE')) << c.name;
    Close(handle);
  }
}

TEST_F(Transfer, WritesOfSixtyFourBytes) {
  const struct {
    const char* name;
    std::vector<std::string> card;
    Expected want;
    std::vector<uint64_t> requests;
  } cases[] = {
      {"taken at once", {}, {64, 1, true, false, 0, false}, {64}},
      {"10, then the rest", {"--writes", "h2c_0=10"}, {64, 2, true, false, 0, false}, {64, 54}},
      {"none taken", {"--writes", "h2c_0=0"}, {0, 1, false, false, 0, false}, {64}},
      {"none taken after 10",
       {"--writes", "h2c_0=10,0"},
       {10, 2, false, false, 0, false},
       {64, 54}},
      {"fails after 10", {"--writes", "h2c_0=10,e5"}, {10, 2, false, false, 5, false}, {64, 54}},
      {"reports 100 for 64", {"--writes", "h2c_0=100"}, {64, 1, false, false, 0, true}, {64}},
  };
  for (const auto& c : cases) {
    NodeHandle handle = Open(c.card, "h2c_0");
    ASSERT_NE(handle, kNoNode) << c.name;
    std::string data = Pattern(64);
    TransferResult result;
    WriteTransfer(On(handle), (const uint8_t*)data.data(), 64, &result);
    ExpectResult(result, c.want, c.name);
    EXPECT_EQ(RequestSizes("WriteFile"), c.requests) << c.name;
    // Each request hands the card the part not yet taken.
    std::vector<uint8_t> taken = sim::NodeContents(0, "h2c_0");
    EXPECT_EQ(std::string(taken.begin(), taken.end()), data.substr(0, result.bytes)) << c.name;
    Close(handle);
  }
}

TEST_F(Transfer, SizeZeroMakesNoRequest) {
  NodeHandle handle = Open({}, "c2h_0");
  uint8_t byte = 0;
  TransferResult read, written;
  ReadTransfer(On(handle), &byte, 0, &read);
  WriteTransfer(On(handle), &byte, 0, &written);
  ExpectResult(read, {0, 0, true, false, 0, false}, "read");
  ExpectResult(written, {0, 0, true, false, 0, false}, "write");
  EXPECT_TRUE(CallsNamed("ReadFile").empty());
  EXPECT_TRUE(CallsNamed("WriteFile").empty());
  Close(handle);
}

TEST_F(Transfer, AResultStartsFresh) {
  // The result of a failed transfer does not leak into the next one.
  NodeHandle handle = Open({"--reads", "c2h_0=10,e31"}, "c2h_0");
  std::string buffer(64, '\0');
  TransferResult result;
  ReadTransfer(On(handle), (uint8_t*)&buffer[0], 64, &result);
  ASSERT_FALSE(result.ok);
  ReadTransfer(On(handle), (uint8_t*)&buffer[0], 64, &result);
  ExpectResult(result, {64, 1, true, false, 0, false}, "after the failure");
  Close(handle);
}

TEST_F(Transfer, ARequestOverItsLimitIsTakenOverAndEndsTheTransfer) {
  // The hanging request is cancelled after the limit and fails with 995;
  // the transfer asks for nothing more, whatever is left.
  NodeHandle handle = Open({"--reads", "c2h_0=10,hang"}, "c2h_0");
  // The guard prints nothing: it tells the program, which prints its line.
  struct Timeout {
    std::string node;
    int32_t limit = 0;
  } told;
  GuardEvents events;
  events.on_timeout = [](void* context, const RequestWatch& watch, int32_t timeout_ms) {
    ((Timeout*)context)->node = watch.node_path;
    ((Timeout*)context)->limit = timeout_ms;
  };
  events.context = &told;
  RunGuard guard;
  StartGuard(&guard, 100, events);
  RequestWatch watch;
  WatchThisThread(&guard, &watch, SimBackend(), false, "c2h_0");
  std::string buffer(64, '\0');
  TransferResult result;
  ToolRun run = Captured([&] {
    ReadTransfer(On(handle, false, &watch), (uint8_t*)&buffer[0], 64, &result);
    return 0;
  });
  UnwatchThisThread(&guard, &watch);
  StopGuard(&guard);
  EXPECT_EQ(told.node, "c2h_0");
  EXPECT_EQ(told.limit, 100);
  EXPECT_TRUE(TimedOut(&watch));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(result.taken);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, kErrorOperationAborted);
  EXPECT_EQ(result.bytes, 10u);
  EXPECT_EQ(result.requests, 2u);
  EXPECT_TRUE(guard.timed_out.load());
  EXPECT_EQ(RequestSizes("ReadFile"), (std::vector<uint64_t>{64, 54}));
  Close(handle);
}

TEST_F(Transfer, AWriteOfOneRequestEndsShortWhereTheDriverStopped) {
  // kdma_rw's choice (kRwContinuesShortWrite): the driver's answer to the
  // one request is the transfer; a size of 0 is still asked for.
  const struct {
    const char* name;
    std::vector<std::string> card;
    uint32_t size;
    Expected want;
  } cases[] = {
      {"taken at once", {}, 64, {64, 1, true, false, 0, false}},
      {"10 of 64", {"--writes", "h2c_0=10"}, 64, {10, 1, false, false, 0, false}},
      {"none taken", {"--writes", "h2c_0=0"}, 64, {0, 1, false, false, 0, false}},
      {"fails", {"--writes", "h2c_0=e5"}, 64, {0, 1, false, false, 5, false}},
      {"reports 100 for 64", {"--writes", "h2c_0=100"}, 64, {64, 1, false, false, 0, true}},
      {"a size of 0", {}, 0, {0, 1, true, false, 0, false}},
  };
  for (const auto& c : cases) {
    NodeHandle handle = Open(c.card, "h2c_0");
    std::string data = Pattern(64);
    TransferLoop loop = On(handle);
    loop.continue_short = kRwContinuesShortWrite;
    TransferResult result;
    WriteTransfer(loop, (const uint8_t*)data.data(), c.size, &result);
    ExpectResult(result, c.want, c.name);
    EXPECT_EQ(RequestSizes("WriteFile"), std::vector<uint64_t>{c.size}) << c.name;
    Close(handle);
  }
}

// A driver of 10 bytes a request whose first request ends as the run is
// stopped (an interrupt that came while it ran): what the simulated card's
// cancellation cannot stage, a stop between two requests.
struct StopAfterFirst {
  static RunGuard* guard;
  static int requests;
  static bool Read(NodeHandle, void* buffer, uint32_t size, uint32_t* got, uint32_t*) {
    requests++;
    *got = size < 10 ? size : 10;
    memset(buffer, 0x5A, *got);
    guard->stop.store(true);
    return true;
  }
  static ThreadToken ThisThread(void) { return 1; }
  static bool Cancel(ThreadToken, uint32_t* error) {
    *error = kErrorNotFound;
    return false;
  }
  static void Release(ThreadToken) {}
};
RunGuard* StopAfterFirst::guard = nullptr;
int StopAfterFirst::requests = 0;

TEST_F(Transfer, TheRunsStopIsSeenBeforeEveryRequest) {
  Backend fake = {};
  fake.name = "fake";
  fake.read = StopAfterFirst::Read;
  fake.this_thread = StopAfterFirst::ThisThread;
  fake.cancel = StopAfterFirst::Cancel;
  fake.release_thread = StopAfterFirst::Release;
  RunGuard guard;
  StopAfterFirst::guard = &guard;
  StopAfterFirst::requests = 0;
  RequestWatch watch;
  WatchThisThread(&guard, &watch, fake, false, "fake");
  TransferLoop loop;
  loop.backend = &fake;
  loop.node = 1;
  loop.watch = &watch;
  uint8_t buffer[64] = {};
  TransferResult result;
  ReadTransfer(loop, buffer, 64, &result);
  // The first request's 10 bytes count; no second request is made, which
  // with nothing to cancel it could wait for ever.
  EXPECT_EQ(StopAfterFirst::requests, 1);
  EXPECT_EQ(result.requests, 1u);
  EXPECT_EQ(result.bytes, 10u);
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(result.taken);
  EXPECT_FALSE(result.ok);
  // A stop already set: not even a first request.
  ReadTransfer(loop, buffer, 64, &result);
  EXPECT_EQ(StopAfterFirst::requests, 1);
  EXPECT_EQ(result.requests, 0u);
  EXPECT_TRUE(result.stopped);
  UnwatchThisThread(&guard, &watch);
}

// What `seen` hears: every request, or with seen_whole off all but a first
// request that moved the whole transfer, whose result is the same either way.
TEST_F(Transfer, SeenHearsEveryRequestOrAllButAWholeFirstOne) {
  struct Case {
    const char* reads;
    bool seen_whole;
    std::vector<uint32_t> heard;  // the `asked` of each request seen
    uint32_t requests;
  };
  const Case cases[] = {
      {"64", true, {64}, 1},      {"64", false, {}, 1},    {"10", true, {64, 54}, 2},
      {"10", false, {64, 54}, 2}, {"e31", false, {64}, 1},
  };
  for (const Case& c : cases) {
    NodeHandle handle = Open({std::string("--reads"), std::string("c2h_0=") + c.reads}, "c2h_0");
    std::vector<uint32_t> heard;
    TransferLoop loop = On(handle);
    loop.seen = [](void* context, const RequestSeen& request, const TransferResult&) {
      ((std::vector<uint32_t>*)context)->push_back(request.asked);
    };
    loop.context = &heard;
    loop.seen_whole = c.seen_whole;
    uint8_t buffer[64] = {};
    TransferResult result;
    ReadTransfer(loop, buffer, 64, &result);
    std::string name = std::string(c.reads) + (c.seen_whole ? " whole" : "");
    EXPECT_EQ(heard, c.heard) << name;
    EXPECT_EQ(result.requests, c.requests) << name;
    EXPECT_EQ(result.ok, c.reads[0] != 'e') << name;
    EXPECT_EQ(result.bytes, c.reads[0] != 'e' ? 64u : 0u) << name;
    Close(handle);
    sim::Reset();
  }
}

}  // namespace
