// kdma_perf with several requests in flight (--iodepth) on the simulated
// card: the throughput its queue model gives, each completed buffer
// checked, and every request told when an interruption, a time limit or a
// stuck request ends the run. Children are bounded by the support's limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "support/perf_run.h"
#include "support/transcript.h"
#include "tools/kdma_perf/perf_main.h"

namespace {

using Json = nlohmann::json;

class PerfQueue : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// A card with t0 = 5 us and 8000 MB/s: a 4 KiB request alone takes
// 5 us + 0.512 us.
const std::vector<std::string> kCard = {"--rate", "8000", "--latency-us", "5"};
constexpr double kAloneUs = 5.512;

std::string Repeated(const std::string& word, int count) {
  std::string list;
  for (int i = 0; i < count; i++) list += (i ? "," : "") + word;
  return list;
}

TEST_F(PerfQueue, ThroughputFollowsTheQueueModelAndEveryBufferIsChecked) {
  // min(R, N * S / (L + S/R)); at depth 1 the figures are a lone
  // request's, to the last digit.
  const struct {
    uint32_t depth;
    double mb_per_s;
  } cases[] = {
      {1, 4096 / kAloneUs}, {2, 2 * 4096 / kAloneUs}, {8, 8 * 4096 / kAloneUs}, {16, 8000},
      {64, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::string json = TestDir() + "/depth" + std::to_string(c.depth) + ".json";
    ToolRun run =
        RunPerf(kCard, {"run", "c2h_0", "--size", "4Ki", "--transfers", "20000", "--iodepth",
                        std::to_string(c.depth), "--verify", "--quiet", "--json", json});
    EXPECT_EQ(run.status, 0) << run.err;
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["settings"]["iodepth"], c.depth);
    const Json& result = doc["results"][0];
    EXPECT_EQ(result["transfers"], 20000);
    EXPECT_EQ(result["failed"], 0);
    EXPECT_NEAR(result["mb_per_s"].get<double>(), c.mb_per_s, c.mb_per_s * 0.01);
    // Each request's own latency, submission to completion: never below
    // a lone one's.
    EXPECT_DOUBLE_EQ(result["latency_us"]["min"].get<double>(), kAloneUs);
    if (c.depth == 1) {
      EXPECT_DOUBLE_EQ(result["mb_per_s"].get<double>(), 4096 / 5.512e-6 / 1e6);
      EXPECT_DOUBLE_EQ(result["latency_us"]["max"].get<double>(), kAloneUs);
      EXPECT_FALSE(result.contains("iodepth"));
    } else {
      EXPECT_EQ(result["iodepth"], c.depth);
      EXPECT_EQ(result["cancelled"], 0);
      EXPECT_EQ(result["stuck"], 0);
    }
  }
}

TEST_F(PerfQueue, ASweepAtDepthEightFollowsTheQueueModelAtEverySize) {
  // min(R, 8 * S / (L + S/R)) per size: 1 KiB to 4 KiB below the rate, 8 KiB
  // at it.
  const std::string json = TestDir() + "/sweep.json";
  ToolRun run = RunPerf(kCard, {"sweep", "c2h_0", "--min", "1Ki", "--max", "8Ki", "--transfers",
                                "4000", "--iodepth", "8", "--verify", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 0) << run.err;
  Json doc = Json::parse(ReadBytes(json));
  const double sizes[] = {1024, 2048, 4096, 8192};
  ASSERT_EQ(doc["results"].size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(sizes[i]);
    const Json& result = doc["results"][i];
    const double model = std::min(8000.0, 8 * sizes[i] / (5 + sizes[i] / 8000));
    EXPECT_EQ(result["size"], sizes[i]);
    EXPECT_EQ(result["transfers"], 4000);
    EXPECT_EQ(result["failed"], 0);
    EXPECT_EQ(result["iodepth"], 8);
    EXPECT_NEAR(result["mb_per_s"].get<double>(), model, model * 0.01);
  }
}

TEST_F(PerfQueue, ADriverThatDoesNotPendRunsAsOneRequestAtATime) {
  // Each request completes in its call, so nothing overlaps: a lone
  // request's throughput at depth 8. One that fails in its call queues no
  // completion and is told all the same.
  const struct {
    std::vector<std::string> reads;
    int status;
    int transfers;
    int failed;
  } cases[] = {
      {{}, 0, 2000, 0},
      {{"--reads", "c2h_0=4096,e21"}, 1, 1999, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed);
    std::vector<std::string> card = kCard;
    card.insert(card.end(), {"--no-pend", "c2h_0"});
    card.insert(card.end(), c.reads.begin(), c.reads.end());
    const std::string json = TestDir() + "/no_pend.json";
    ToolRun run = RunPerf(card, {"run", "c2h_0", "--size", "4Ki", "--transfers", "2000", "--warmup",
                                 "0", "--iodepth", "8", "--quiet", "--json", json});
    EXPECT_EQ(run.status, c.status);
    Json doc = Json::parse(ReadBytes(json));
    const Json& result = doc["results"][0];
    EXPECT_EQ(result["transfers"], c.transfers);
    EXPECT_EQ(result["failed"], c.failed);
    EXPECT_EQ(result["iodepth"], 8);
    if (c.failed == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_NEAR(result["mb_per_s"].get<double>(), 4096 / kAloneUs, 1e-6);
    } else {
      EXPECT_EQ(run.err,
                "Error: c2h_0 at 4 KiB, transfer 2: ReadFile failed with error 21 (the device is "
                "not ready) after 0 of 4096 bytes\n");
      EXPECT_EQ(result["first_failure"]["transfer"], 2);
      EXPECT_EQ(result["first_failure"]["error"], 21);
    }
  }
}

TEST_F(PerfQueue, TheQueueOpensTheNodeAgainForOverlappedRequests) {
  // What the driver sees, from the node's first open on: the handle for
  // one request at a time closed, the node opened with the overlapped
  // flag, every request pending, the cancel of the run's end, and the node
  // back as it was opened, at its place, before it is closed.
  const std::string trace = TestDir() + "/queue.trace";
  ToolRun run = RunPerf({"--trace", trace, "--reads", "c2h_0=4096,hang"},
                        {"run", "c2h_0", "--size", "4Ki", "--transfers", "3", "--warmup", "0",
                         "--iodepth", "2", "--timeout", "200", "--quiet"});
  EXPECT_EQ(run.status, 1);
  const std::string node = DevicePath() + "\\c2h_0";
  const std::string open = "CreateFileA " + node + " access=0xc0000000 share=0x0 disposition=3 ";
  std::string calls = ReadBytes(trace);
  calls = calls.substr(std::min(calls.size(), calls.find("CreateFileA")));
  EXPECT_EQ(calls, open +
                       "attributes=0x80 result=ok error=0\n"
                       "SetFilePointerEx c2h_0 offset=0 result=ok error=0\n"
                       "CloseHandle c2h_0 result=ok error=0\n" +
                       open +
                       "attributes=0x40000080 result=ok error=0\n"
                       "ReadFile c2h_0 size=4096 bytes=4096 result=fail error=997\n"
                       "ReadFile c2h_0 size=4096 bytes=0 result=fail error=997\n"
                       "ReadFile c2h_0 size=4096 bytes=4096 result=fail error=997\n"
                       "CancelIoEx c2h_0 result=ok error=0\n"
                       "CloseHandle c2h_0 result=ok error=0\n" +
                       open +
                       "attributes=0x80 result=ok error=0\n"
                       "SetFilePointerEx c2h_0 offset=0 result=ok error=0\n"
                       "CloseHandle c2h_0 result=ok error=0\n");
}

TEST_F(PerfQueue, VerifyChecksEachCompletedBufferAndShortOnesGoOn) {
  // Short completions are continued in their own buffer, the pattern
  // going on where the request stopped; a corrupted byte fails every
  // transfer, whichever slot it landed in.
  const struct {
    std::vector<std::string> card;
    int status;
    int failed;
  } cases[] = {
      {{"--reads", "c2h_0=64,100,4000,1"}, 0, 0},
      {{"--corrupt", "c2h_0=100:0"}, 1, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card[1]);
    const std::string json = TestDir() + "/verify.json";
    ToolRun run = RunPerf(c.card, {"run", "c2h_0", "--size", "4Ki", "--transfers", "12", "--warmup",
                                   "0", "--iodepth", "4", "--verify", "--quiet", "--json", json});
    EXPECT_EQ(run.status, c.status) << run.err;
    Json doc = Json::parse(ReadBytes(json));
    const Json& result = doc["results"][0];
    EXPECT_EQ(result["failed"], c.failed);
    EXPECT_EQ(result["mismatches"], c.failed);
    EXPECT_EQ(result["transfers"], 12 - c.failed);
  }
}

TEST_F(PerfQueue, ATimedOutRequestFailsAloneAndTheRestAreCounted) {
  // The second transfer's request hangs: the others complete around it,
  // it alone runs over the limit and fails; the CSV, the log and the
  // metrics carry the depth.
  const std::string dir = TestDir();
  ToolRun run =
      RunPerf({"--rate", "8000", "--latency-us", "5", "--reads", "c2h_0=64,hang"},
              {"run",          "c2h_0",     "--size",        "4Ki",   "--transfers",  "8",
               "--warmup",     "0",         "--iodepth",     "4",     "--timeout",    "200",
               "--quiet",      "--json",    dir + "/t.json", "--csv", dir + "/t.csv", "--log",
               dir + "/t.log", "--metrics", dir + "/t.prom"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("transfer 2: ReadFile failed with error 995"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Stopped at 4 KiB: a request ran over the 200 ms limit\n"),
            std::string::npos);
  Json doc = Json::parse(ReadBytes(dir + "/t.json"));
  EXPECT_EQ(doc["timed_out"], true);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 7);
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(result["cancelled"], 0);
  EXPECT_EQ(result["first_failure"]["transfer"], 2);
  EXPECT_EQ(result["first_failure"]["timed_out"], true);
  std::string csv = ReadBytes(dir + "/t.csv");
  EXPECT_NE(csv.find(",complete,iodepth,cancelled,stuck\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",0,4,0,0\n"), std::string::npos) << csv;
  std::string metrics = ReadBytes(dir + "/t.prom");
  EXPECT_NE(metrics.find("kdma_perf_run_info{command=\"run\",node=\"c2h_0\""), std::string::npos);
  EXPECT_NE(metrics.find(",iodepth=\"4\"} 1\n"), std::string::npos) << metrics;
  std::string log = ReadBytes(dir + "/t.log");
  EXPECT_NE(log.find("\"iodepth\":4"), std::string::npos) << log;
  EXPECT_NE(log.find("\"cancelled\":0"), std::string::npos) << log;
}

TEST_F(PerfQueue, AnInterruptCancelsEveryRequestInFlight) {
  const std::string json = TestDir() + "/i.json";
  Child child = StartPerfChild(
      {"--rate", "8000", "--latency-us", "5", "--reads", "c2h_0=" + Repeated("hang", 16)},
      {"run", "c2h_0", "--size", "4Ki", "--transfers", "100", "--warmup", "0", "--iodepth", "16",
       "--quiet", "--json", json});
  ASSERT_TRUE(InterruptWhen(
      &child, [](const Child&) { return true; }, SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted at 4 KiB, transfers counted there: 0\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["stuck"], false);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 0);
  EXPECT_EQ(result["failed"], 0);
  EXPECT_EQ(result["cancelled"], 16);
  EXPECT_EQ(result["complete"], false);
}

TEST_F(PerfQueue, ATimeLimitWithSixteenInFlightOnAStalledNode) {
  // Every request hangs: the first runs over the limit and fails, the
  // other 15 are cancelled with it, and the run ends well within the
  // grace period.
  const std::string json = TestDir() + "/t16.json";
  ToolRun run = RunPerfChild(
      {"--rate", "8000", "--latency-us", "5", "--reads", "c2h_0=" + Repeated("hang", 16)},
      {"run", "c2h_0", "--size", "4Ki", "--transfers", "100", "--warmup", "0", "--iodepth", "16",
       "--timeout", "200", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: ReadFile from device " + DevicePath() +
                         "\\c2h_0 did not complete within 200 ms\n"
                         "Error: c2h_0 at 4 KiB, transfer 1: ReadFile failed with error 995 (the "
                         "request was cancelled) after 0 of 4096 bytes\n"
                         "Stopped at 4 KiB: a request ran over the 200 ms limit\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["stuck"], false);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 0);
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(result["cancelled"], 15);
  EXPECT_EQ(result["stuck"], 0);
  EXPECT_EQ(result["first_failure"]["timed_out"], true);
}

TEST_F(PerfQueue, ARequestThatHangsInItsCallMeetsTheLimit) {
  // A driver that does not pend makes the request inside the call: one that
  // hangs there is out of the queue's reach, and the limit cancels it in
  // the call as it cancels a lone request (the run hung there before).
  const std::string json = TestDir() + "/in_call.json";
  ToolRun run = RunPerfChild(
      {"--rate", "8000", "--latency-us", "5", "--no-pend", "c2h_0", "--reads", "c2h_0=4096,hang"},
      {"run", "c2h_0", "--size", "4Ki", "--transfers", "100", "--warmup", "0", "--iodepth", "8",
       "--timeout", "200", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: ReadFile from device " + DevicePath() +
                         "\\c2h_0 did not complete within 200 ms\n"
                         "Error: c2h_0 at 4 KiB, transfer 2: ReadFile failed with error 995 (the "
                         "request was cancelled) after 0 of 4096 bytes\n"
                         "Stopped at 4 KiB: a request ran over the 200 ms limit\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["timed_out"], true);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 1);
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(result["cancelled"], 0);
  EXPECT_EQ(result["stuck"], 0);
  EXPECT_EQ(result["first_failure"]["timed_out"], true);
}

TEST_F(PerfQueue, ARequestNotGivenBackIsStuckAndTheOthersAreTold) {
  // The first request ignores its cancel, the second is cancelled, the
  // other six completed: the report comes from the guard, and every one
  // of the eight is in the JSON.
  const std::string json = TestDir() + "/s.json";
  ToolRun run = RunPerfChild({"--rate", "8000", "--latency-us", "5", "--reads", "c2h_0=stuck,hang"},
                             {"run", "c2h_0", "--size", "4Ki", "--transfers", "8", "--warmup", "0",
                              "--iodepth", "4", "--timeout", "200", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is stuck in the driver; ending the run\n"), std::string::npos) << run.err;
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["stuck"], true);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 6);
  EXPECT_EQ(result["cancelled"], 1);
  EXPECT_EQ(result["stuck"], 1);
  EXPECT_EQ(result["first_failure"]["transfer"], 1);
  EXPECT_EQ(result["first_failure"]["timed_out"], true);
}

TEST_F(PerfQueue, AStuckRequestOfOneOfSeveralNodesKeepsItsJobsFigures) {
  // The stuck job's own thread reports its queue's request: its step's
  // figures are read as they stand, the other job's as it ended.
  const std::string json = TestDir() + "/s.json";
  ToolRun run =
      RunPerfChild({"--rate", "8000", "--latency-us", "5", "--reads", "c2h_0=stuck,hang"},
                   {"run", "c2h_0,c2h_1", "--size", "4Ki", "--transfers", "8", "--warmup", "0",
                    "--iodepth", "4", "--timeout", "200", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 1);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["stuck"], true);
  const Json& stuck = doc["jobs"][0];
  EXPECT_EQ(stuck["transfers"], 6);
  EXPECT_EQ(stuck["cancelled"], 1);
  EXPECT_EQ(stuck["stuck"], 1);
  EXPECT_EQ(stuck["first_failure"]["timed_out"], true);
  EXPECT_EQ(doc["jobs"][1]["transfers"], 8);
  EXPECT_EQ(doc["aggregate"]["total"]["transfers"], 14);
}

}  // namespace

namespace {

QueueHandle RefusedQueue(NodeHandle, uint32_t, uint32_t* error, std::string* why) {
  *error = 5;
  *why = "io_uring is disabled by the kernel.io_uring_disabled setting (2)";
  return kNoQueue;
}

ToolRun PerfOn(const Backend& backend, const std::string& depth) {
  std::vector<std::string> words = {"kdma_perf",   "run", "c2h_0",   "--size",    "4Ki",
                                    "--transfers", "10",  "--quiet", "--iodepth", depth};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return Captured([&] { return PerfMain((int)words.size(), argv.data(), backend); });
}

TEST_F(PerfQueue, ABackendThatRefusesOrLacksAQueue) {
  // A refusal says why and ends the set-up, unless the depth is 1; a
  // backend with no queue at all runs at depth 1 and says so.
  BackendQueue refusing = *SimBackend().queue;
  refusing.open = RefusedQueue;
  Backend refused = SimBackend();
  refused.queue = &refusing;
  Backend without = SimBackend();
  without.queue = nullptr;
  const std::string path = DevicePath() + "\\c2h_0";
  const struct {
    const Backend* backend;
    const char* depth;
    int status;
    std::string err;
  } cases[] = {
      {&refused, "8", 2,
       "Error: cannot keep 8 requests in flight on " + path +
           ": io_uring is disabled by the kernel.io_uring_disabled setting (2): error 5 (access "
           "denied)\n"},
      {&refused, "1", 0, ""},
      {&without, "8", 0,
       "  (the sim backend makes one request at a time: --iodepth 8 runs at depth 1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.backend == &refused ? "refused " : "without ") + c.depth);
    ToolRun run = PerfOn(*c.backend, c.depth);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
