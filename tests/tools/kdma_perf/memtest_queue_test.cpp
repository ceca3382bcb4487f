// kdma_perf memtest with several requests in flight (--iodepth) on the
// simulated card: the region in a piece per request, stuck cells still
// found where they are at any depth, a short request's rest where it
// belongs, every request told when an
// interruption, a time limit or a stuck request ends the test, and a
// backend without a queue. Children are bounded by the support's limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "support/perf_run.h"
#include "support/transcript.h"
#include "tools/kdma_perf/perf_main.h"

namespace {

using Json = nlohmann::json;

class MemtestQueue : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

std::string Repeated(const std::string& word, int count) {
  std::string list;
  for (int i = 0; i < count; i++) list += (i ? "," : "") + word;
  return list;
}

const std::string kHead = "memtest: user on " + DevicePath() + "\n";
const std::string kPlan = "offset 0x0, size 4 KiB, passes 1, seed 0x6b646d61; patterns address\n";

TEST_F(MemtestQueue, StuckCellsAreFoundWhereTheyAreAtEveryDepth) {
  // Cells in the first piece and the last: 1 KiB pieces at depth 4, three
  // of 1366, 1366 and 1364 bytes at depth 3, 256 B at depth 16. Behind the
  // link each way takes 4 us and its bytes' time, as one request does.
  const std::string out =
      kHead + kPlan +
      "address        pass 1: 2 mismatching bytes so far, 505.9 MB/s\n"
      "address        FAIL, 2 mismatching bytes\n"
      "  pass 1 at 0x101: expected 0x01, got 0x5a, differing 0x5b (bits 0,1,3,4,6)\n"
      "  pass 1 at 0xf01: expected 0x0f, got 0x5a, differing 0x55 (bits 0,2,4,6)\n"
      "memtest: FAIL, 0 of 1 patterns passed, 2 mismatching bytes; replay with --seed "
      "0x6b646d61\n";
  const struct {
    int depth;
    std::vector<uint32_t> pieces;
  } cases[] = {
      {1, {4096}},
      {3, {1366, 1366, 1364}},
      {4, {1024, 1024, 1024, 1024}},
      {16, std::vector<uint32_t>(16, 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string json = TestDir() + "/q.json";
    sim::SetRecording(true);
    ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--corrupt", "user=0x101:0x5a",
                           "--corrupt", "user=0xf01:0x5a"},
                          {"memtest", "user", "--patterns", "address", "--size", "4Ki", "--iodepth",
                           std::to_string(c.depth), "--json", json});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    std::vector<uint32_t> writes, reads;
    for (const sim::Call& call : sim::Calls()) {
      if (call.name == "WriteFile") writes.push_back(call.size);
      if (call.name == "ReadFile") reads.push_back(call.size);
    }
    EXPECT_EQ(writes, c.pieces);
    EXPECT_EQ(reads, c.pieces);
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["settings"]["iodepth"], c.depth);
    EXPECT_EQ(doc["patterns"][0]["first_mismatches"][1]["offset"], 0xf01);
    EXPECT_EQ(doc["patterns"][0]["cancelled"], 0);
    EXPECT_EQ(doc["patterns"][0]["stuck"], 0);
    sim::Reset();
  }
}

TEST_F(MemtestQueue, AShortRequestGoesOnWithItsRestWhereItBelongs) {
  // The second piece's write takes 512 of its 1024 bytes, its read brings
  // 100: each asks for its rest at its own place once the others are in
  // flight, and the region compares whole.
  sim::SetRecording(true);
  ToolRun run = RunPerf(
      {"--writes", "user=1024,512", "--reads", "user=1024,100"},
      {"memtest", "user", "--patterns", "address", "--size", "4Ki", "--iodepth", "4", "--quiet"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::pair<uint64_t, int64_t>> writes, reads;  // size, place
  for (const sim::Call& call : sim::Calls()) {
    if (call.name == "WriteFile") writes.push_back({call.size, call.offset});
    if (call.name == "ReadFile") reads.push_back({call.size, call.offset});
  }
  const std::vector<std::pair<uint64_t, int64_t>> expected_writes = {
      {1024, 0}, {1024, 0x400}, {1024, 0x800}, {1024, 0xc00}, {512, 0x600}};
  const std::vector<std::pair<uint64_t, int64_t>> expected_reads = {
      {1024, 0}, {1024, 0x400}, {1024, 0x800}, {1024, 0xc00}, {924, 0x464}};
  EXPECT_EQ(writes, expected_writes);
  EXPECT_EQ(reads, expected_reads);
}

TEST_F(MemtestQueue, AnInterruptCancelsEveryRequestInFlight) {
  // Sixteen reads that do not return until cancelled, after the writes.
  const std::string dir = TestDir(), json = dir + "/i.json", trace = dir + "/trace";
  Child child = StartPerfChild({"--reads", "user=" + Repeated("hang", 16), "--trace", trace},
                               {"memtest", "user", "--patterns", "address", "--size", "4Ki",
                                "--iodepth", "16", "--json", json});
  ASSERT_TRUE(
      InterruptWhen(&child, FileHoldsLines(trace, "WriteFile", 16), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted at address, pass 1\n");
  EXPECT_EQ(child.out, kHead + kPlan +
                           "address        FAIL, 0 mismatching bytes; incomplete, 0 of 1 passes\n"
                           "memtest: FAIL, 0 of 1 patterns passed, 0 mismatching bytes; replay "
                           "with --seed 0x6b646d61\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["stuck"], false);
  const Json& pattern = doc["patterns"][0];
  EXPECT_EQ(pattern["cancelled"], 16);
  EXPECT_EQ(pattern["failed_requests"], 0);
  EXPECT_EQ(pattern["stuck"], 0);
}

TEST_F(MemtestQueue, ATimeLimitFailsTheRequestOverItAndTellsTheOthers) {
  // Four reads of 1 KiB: the first hangs until the limit cancels it, or
  // stays in the driver (the second then hangs until cancelled); the
  // rest complete.
  const struct {
    const char* reads;
    bool stuck;
    int cancelled, stuck_requests;
    std::string failure;
  } cases[] = {
      {"user=hang", false, 0, 0,
       "pass 1: the read at 0x0 failed with error 995 (the request was cancelled) after 0 of 1024 "
       "bytes"},
      {"user=stuck,hang", true, 1, 1,
       "pass 1: the read at 0x0 ran over the time limit; 0 of 1024 bytes moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    const std::string json = TestDir() + "/t.json";
    ToolRun run = RunPerfChild({"--reads", c.reads},
                               {"memtest", "user", "--patterns", "address", "--size", "4Ki",
                                "--iodepth", "4", "--timeout", "200", "--json", json});
    EXPECT_EQ(run.status, 1);
    const std::string over =
        "Error: ReadFile from device " + NodePath("user") + " did not complete within 200 ms\n";
    EXPECT_EQ(run.err.substr(0, over.size()), over);
    EXPECT_EQ(CountLinesWith(run.err,
                             "Stopped at address, pass 1: a request ran over the 200 "
                             "ms limit"),
              1u)
        << run.err;
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["timed_out"], true);
    EXPECT_EQ(doc["stuck"], c.stuck);
    const Json& pattern = doc["patterns"][0];
    EXPECT_EQ(pattern["failed_requests"], 1);
    EXPECT_EQ(pattern["request_failure"], c.failure);
    EXPECT_EQ(pattern["cancelled"], c.cancelled);
    EXPECT_EQ(pattern["stuck"], c.stuck_requests);
    EXPECT_EQ(pattern["complete"], false);
    sim::Reset();
  }
}

TEST_F(MemtestQueue, AGoneDeviceIsSaidOnceForEveryPieceInFlight) {
  // Each of the four reads fails as a card gone from the bus: the first
  // is said, the test stops there, and the JSON counts all four.
  const std::string json = TestDir() + "/g.json";
  ToolRun run = RunPerf({"--reads", "user=" + Repeated("e1167", 4)},
                        {"memtest", "user", "--patterns", "address,random", "--size", "4Ki",
                         "--iodepth", "4", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: address pass 1: the read at 0x0 failed with error 1167 (the device is not "
            "connected) after 0 of 1024 bytes\n"
            "Stopped at address, pass 1: the device is gone, error 1167 (the device is not "
            "connected)\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["stopped"], "device_gone");
  ASSERT_EQ(doc["patterns"].size(), 1u);
  EXPECT_EQ(doc["patterns"][0]["failed_requests"], 4);
}

QueueHandle RefusedQueue(NodeHandle, uint32_t, uint32_t* error, std::string* why) {
  *error = 5;
  *why = "io_uring is disabled by the kernel.io_uring_disabled setting (2)";
  return kNoQueue;
}

TEST_F(MemtestQueue, ABackendThatRefusesOrLacksAQueue) {
  // As run: a refusal ends the set-up, a backend without a queue runs at
  // depth 1 and says so.
  BackendQueue refusing = *SimBackend().queue;
  refusing.open = RefusedQueue;
  Backend refused = SimBackend();
  refused.queue = &refusing;
  Backend without = SimBackend();
  without.queue = nullptr;
  const struct {
    const Backend* backend;
    int status;
    std::string err;
  } cases[] = {
      {&refused, 2,
       "Error: cannot keep 8 requests in flight on " + NodePath("user") +
           ": io_uring is disabled by the kernel.io_uring_disabled setting (2): error 5 (access "
           "denied)\n"},
      {&without, 0,
       "  (the sim backend makes one request at a time: --iodepth 8 runs at depth 1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::vector<std::string> words = {"kdma_perf", "memtest", "user",      "--size",
                                      "4Ki",       "--quiet", "--iodepth", "8"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    ToolRun run = Captured([&] { return PerfMain((int)words.size(), argv.data(), *c.backend); });
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    sim::Reset();
  }
}

}  // namespace
