// kdma_perf when the run is cut short: interrupted (SIGINT to a child
// kdma_sim -- perf), a request over its time limit, and a request stuck in
// the driver, which ends the process from the guard. Each still reports
// what ran and writes a complete JSON document and CSV, and ends with
// status 1. Every child is killed after a generous bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class PerfInterrupt : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kRowHead =
    "      size   transfers        MB/s   transfers/s      min us      p50 us      p99 us    p99.9 "
    "us      max us   failed\n";
const std::string kCsvHead =
    "size,transfers,failed,mismatches,bytes,warmup_failed,seconds,mb_per_s,transfers_per_s,"
    "latency_min_us,latency_p50_us,latency_p90_us,latency_p99_us,latency_p999_us,latency_max_us,"
    "latency_mean_us,complete\n";

std::string SweepHead(const std::string& plan) {
  return "sweep: c2h_0 (read) on " + DevicePath() + "\n" + plan + kRowHead;
}

TEST_F(PerfInterrupt, AnInterruptDuringAHangingRequestEndsTheStepAndReportsWhatRan) {
  // Two transfers, then a request that hangs until it is cancelled: the
  // interrupt cancels it, and the transfer it cut short is left out.
  const std::string dir = TestDir();
  const std::string trace = dir + "/trace";
  Child child = StartPerfChild(
      {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,64,hang", "--trace", trace},
      {"sweep", "c2h_0", "--max", "256", "--transfers", "5", "--warmup", "0", "--json",
       dir + "/run.json", "--csv", dir + "/run.csv"});
  // Once two reads returned (the trace has a line for each), the third
  // request is on its way into the driver: the interrupt is to find it
  // waiting there.
  ASSERT_TRUE(
      InterruptWhen(&child, FileHoldsLines(trace, "ReadFile ", 2), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, SweepHead("sizes 64 B to 256 B, 1 per doubling; per size: warm-up "
                                 "transfers 0, then transfers 5\n") +
                           "      64 B           2        15.7      246063.0       4.064       "
                           "4.064       4.064       4.064       4.064        0\n"
                           "model: not fitted: needs points at 2 or more distinct sizes\n");
  EXPECT_EQ(child.err, "Interrupted at 64 B, transfers counted there: 2\n");
  Json doc = Json::parse(ReadBytes(dir + "/run.json"));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["timed_out"], false);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["results"].size(), 1u);
  EXPECT_EQ(doc["results"][0]["transfers"], 2);
  EXPECT_EQ(doc["results"][0]["failed"], 0);
  EXPECT_EQ(doc["results"][0]["complete"], false);
  EXPECT_EQ(ReadBytes(dir + "/run.csv"),
            kCsvHead +
                "64,2,0,0,128,0,0.000008128,15.748031,246062.992,4.064,4.064,4.064,4.064,4.064,"
                "4.064,4.064,0\n");
}

TEST_F(PerfInterrupt, AnInterruptDuringTheWarmUpLeavesItsTransferOut) {
  const std::string json = TestDir() + "/warmup.json";
  Child child = StartPerfChild(
      {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=hang"},
      {"sweep", "c2h_0", "--max", "256", "--transfers", "5", "--warmup", "2", "--json", json});
  // The head is printed once the guard is up; the first request follows.
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds(kRowHead), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, SweepHead("sizes 64 B to 256 B, 1 per doubling; per size: warm-up "
                                 "transfers 2, then transfers 5\n") +
                           "model: not fitted: needs points at 2 or more distinct sizes\n");
  EXPECT_EQ(child.err, "Interrupted at 64 B, transfers counted there: 0\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["results"], Json::array());
}

TEST_F(PerfInterrupt, AnInterruptDuringALongRunReportsWhatRan) {
  // A run of a simulated day: interrupted once a few interval lines are
  // out. Its figures depend on when the signal came; they must agree.
  const std::string json = TestDir() + "/long.json";
  Child child = StartPerfChild({"--rate", "1000", "--latency-us", "4"},
                               {"run", "c2h_0", "--time", "86400", "--json", json});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds("\n    3."), SIGINT));
  EXPECT_EQ(child.status, 1);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["results"].size(), 1u);
  const Json& result = doc["results"][0];
  uint64_t transfers = result["transfers"];
  EXPECT_EQ(result["failed"], 0);
  EXPECT_EQ(result["complete"], false);
  EXPECT_EQ(result["bytes"], transfers * 1048576);
  EXPECT_DOUBLE_EQ(result["seconds"].get<double>(), (double)transfers * 1052576e-9);
  ASSERT_GE(doc["intervals"].size(), 3u);
  // The interval the interruption cut short is there too: they add up.
  EXPECT_EQ(doc["intervals"].back()["total_transfers"].get<uint64_t>(), transfers);
  EXPECT_EQ(doc["intervals"].back()["total_bytes"].get<uint64_t>(), transfers * 1048576);
  EXPECT_EQ(child.err,
            "Interrupted at 1 MiB, transfers counted there: " + std::to_string(transfers) + "\n");
  // The lines a user saw: every interval line of the JSON, then the
  // summary of what ran.
  std::string lines;
  for (const Json& interval : doc["intervals"]) {
    char line[128];
    snprintf(line, sizeof line, "%12.6f %11.6f %11.1f %11.1f %11llu %8llu\n",
             interval["elapsed_seconds"].get<double>(), interval["seconds"].get<double>(),
             interval["mb_per_s"].get<double>(), interval["total_mb_per_s"].get<double>(),
             (unsigned long long)interval["total_transfers"].get<uint64_t>(),
             (unsigned long long)interval["total_failed"].get<uint64_t>());
    lines += line;
  }
  EXPECT_NE(
      child.out.find("   elapsed s  interval s        MB/s  total MB/s   transfers   failed\n" +
                     lines + "summary: "),
      std::string::npos)
      << child.out;
  char summary[128];
  snprintf(summary, sizeof summary,
           "summary: size 1 MiB, transfers %llu, failed 0, in %.6f s: 996.2 MB/s, 950.1 "
           "transfers/s\n",
           (unsigned long long)transfers, (double)transfers * 1052576e-9);
  EXPECT_NE(child.out.find(summary), std::string::npos) << child.out.substr(child.out.size() - 300);
}

TEST_F(PerfInterrupt, ARequestOverItsLimitFailsItsTransferAndEndsTheRun) {
  const std::string json = TestDir() + "/timeout.json";
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,hang"},
                        {"sweep", "c2h_0", "--max", "256", "--transfers", "5", "--warmup", "0",
                         "--timeout", "200", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, SweepHead("sizes 64 B to 256 B, 1 per doubling; per size: warm-up transfers "
                               "0, then transfers 5\n") +
                         "      64 B           1         7.9      124007.9       4.064       "
                         "4.064       4.064       4.064       4.064        1\n"
                         "model: not fitted: needs points at 2 or more distinct sizes\n");
  EXPECT_EQ(run.err, "Error: ReadFile from device " + NodePath("c2h_0") +
                         " did not complete within 200 ms\n"
                         "Error: c2h_0 at 64 B, transfer 2: ReadFile failed with error 995 (the "
                         "request was cancelled) after 0 "
                         "of 64 bytes\n"
                         "Stopped at 64 B: a request ran over the 200 ms limit\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["interrupted"], false);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["results"].size(), 1u);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 1);
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(result["complete"], false);
  // The cancelled request ends as a failed one does, after the latency.
  EXPECT_DOUBLE_EQ(result["seconds"].get<double>(), 8064e-9);
  EXPECT_EQ(result["first_failure"],
            Json::parse(R"({"warmup": false, "transfer": 2, "bytes": 0, "error": 995,
                "timed_out": true, "over_reported": false, "mismatched_bytes": 0,
                "first_mismatch": null})"));
  // No request follows the one taken over.
  EXPECT_EQ(CallsNamed("ReadFile").size(), 2u);
}

TEST_F(PerfInterrupt, ARequestStuckAfterItsLimitEndsTheProcessAfterTheReport) {
  // The guard gives up 2 s after cancelling: the report of what ran, with
  // the stuck transfer failed, and the files, written from the guard.
  const std::string dir = TestDir();
  ToolRun run = RunPerfChild(
      {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,stuck"},
      {"sweep", "c2h_0", "--max", "256", "--transfers", "5", "--warmup", "0", "--timeout", "200",
       "--json", dir + "/stuck.json", "--csv", dir + "/stuck.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, SweepHead("sizes 64 B to 256 B, 1 per doubling; per size: warm-up transfers "
                               "0, then transfers 5\n") +
                         "      64 B           1        15.7      246063.0       4.064       "
                         "4.064       4.064       4.064       4.064        1\n"
                         "model: not fitted: needs points at 2 or more distinct sizes\n");
  EXPECT_EQ(run.err, "Error: ReadFile from device " + NodePath("c2h_0") +
                         " did not complete within 200 ms\n"
                         "Error: ReadFile on " +
                         NodePath("c2h_0") +
                         " is stuck in the driver; ending the run\n"
                         "Stopped at 64 B: a request ran over the 200 ms limit\n");
  Json doc = Json::parse(ReadBytes(dir + "/stuck.json"));
  EXPECT_EQ(doc["stuck"], true);
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["interrupted"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["results"].size(), 1u);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 1);
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(result["complete"], false);
  EXPECT_EQ(result["first_failure"]["transfer"], 2);
  EXPECT_EQ(result["first_failure"]["timed_out"], true);
  EXPECT_EQ(doc["model"]["fitted"], false);
  EXPECT_EQ(ReadBytes(dir + "/stuck.csv"),
            kCsvHead +
                "64,1,1,0,64,0,0.000004064,15.748031,246062.992,4.064,4.064,4.064,4.064,4.064,"
                "4.064,4.064,0\n");
}

TEST_F(PerfInterrupt, ARequestStuckAtAnInterruptEndsTheProcessAfterTheReport) {
  const std::string dir = TestDir();
  const std::string trace = dir + "/trace";
  Child child = StartPerfChild(
      {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,stuck", "--trace", trace},
      {"run", "c2h_0", "--size", "64", "--transfers", "5", "--warmup", "0", "--json",
       dir + "/stuck.json"});
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "ReadFile ", 1), SIGINT));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out,
            "run: c2h_0 (read) on " + DevicePath() +
                "\nsize 64 B; warm-up transfers 0, then transfers 5; a line every 1 s\n"
                "   elapsed s  interval s        MB/s  total MB/s   transfers   failed\n"
                // The job's thread is held in the driver: the guard adds the
                // last interval.
                "    0.000004    0.000004        15.7        15.7           1        0\n"
                "summary: size 64 B, transfers 1, failed 0, in 0.000004 s: 15.7 MB/s, 246063.0 "
                "transfers/s\n"
                "latency: min 4.064 us, p50 4.064 us, p90 4.064 us, p99 4.064 us, p99.9 4.064 us, "
                "max 4.064 us, mean 4.064 us\n");
  EXPECT_EQ(child.err, "Error: ReadFile on " + NodePath("c2h_0") +
                           " is stuck in the driver; ending the run\n"
                           "Interrupted at 64 B, transfers counted there: 1\n");
  Json doc = Json::parse(ReadBytes(dir + "/stuck.json"));
  EXPECT_EQ(doc["stuck"], true);
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["timed_out"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["intervals"].size(), 1u);
  EXPECT_EQ(doc["intervals"][0]["total_transfers"], 1);
  EXPECT_EQ(doc["intervals"][0]["total_bytes"], 64);
  EXPECT_DOUBLE_EQ(doc["intervals"][0]["seconds"].get<double>(), 4.064e-6);
  // An interruption leaves the transfer it cut short out, stuck or not.
  EXPECT_EQ(doc["results"][0]["transfers"], 1);
  EXPECT_EQ(doc["results"][0]["failed"], 0);
  EXPECT_TRUE(doc["results"][0]["first_failure"].is_null());
}

}  // namespace

namespace {

TEST_F(PerfInterrupt, AnInterruptEndsALoopbackWhoseCardReturnsNothing) {
  // The first block fills the card's buffer; the second write waits for
  // room and the read for data, neither to come: the interrupt cancels both.
  const std::string dir = TestDir();
  const std::string trace = dir + "/trace";
  Child child = StartPerfChild({"--loopback", "h2c_0=c2h_0", "--loopback-depth", "65536", "--reads",
                                "c2h_0=hang", "--trace", trace},
                               {"loopback", "h2c_0:c2h_0", "--json", dir + "/loop.json"});
  ASSERT_TRUE(
      InterruptWhen(&child, FileHoldsLines(trace, "WriteFile ", 1), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted after 1 blocks written, 0 read back\n");
  EXPECT_EQ(CountLinesWith(child.out, "loopback: FAIL, 0 of 1 blocks back as sent"), 1u);
  Json doc = Json::parse(ReadBytes(dir + "/loop.json"));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["timed_out"], false);
  EXPECT_EQ(doc["written"]["blocks"], 1);
  EXPECT_EQ(doc["read"]["blocks"], 0);
  EXPECT_EQ(doc["status"], 1);
}

}  // namespace

namespace {

TEST_F(PerfInterrupt, AnInterruptEndsAMemtestAndItsReportSaysWhere) {
  // The first read hangs: the interrupt cancels it, and the pattern it cut
  // short is reported, incomplete.
  const std::string json = TestDir() + "/memtest.json";
  Child child = StartPerfChild({"--reads", "user=hang"}, {"memtest", "user", "--json", json});
  ASSERT_TRUE(InterruptWhen(&child,
                            OutputHolds("; patterns walking-ones,walking-zeros,address,random\n"),
                            SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted at walking-ones, pass 1\n");
  EXPECT_EQ(CountLinesWith(child.out,
                           "walking-ones   FAIL, 0 mismatching bytes; incomplete, 0 of 1 passes"),
            1u);
  EXPECT_EQ(CountLinesWith(child.out,
                           "memtest: FAIL, 0 of 4 patterns passed, 0 mismatching "
                           "bytes; replay with --seed 0x6b646d61"),
            1u);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["complete"], false);
  ASSERT_EQ(doc["patterns"].size(), 1u);
  EXPECT_EQ(doc["patterns"][0]["name"], "walking-ones");
  EXPECT_EQ(doc["patterns"][0]["complete"], false);
  EXPECT_EQ(doc["status"], 1);
}

// The number in `text` after `before` (0 when it is not there).
uint64_t NumberAfter(const std::string& text, const std::string& before) {
  size_t at = text.find(before);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + before.size()));
}

TEST_F(PerfInterrupt, AnInterruptedMemtestKeepsTheMismatchesItFound) {
  // A stuck cell found by every pass; interrupted once every pattern has
  // had two passes: each pattern's mismatches so far, in every report.
  const std::string dir = TestDir();
  Child child = StartPerfChild({"--corrupt", "user=0x10:0x5a"},
                               {"memtest", "user", "--size", "1Mi", "--passes", "100000", "--show",
                                "1", "--json", dir + "/m.json", "--junit", dir + "/m.xml"});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds("\nrandom         pass 2: "), SIGINT));
  EXPECT_EQ(child.status, 1);
  Json doc = Json::parse(ReadBytes(dir + "/m.json"));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["complete"], false);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["patterns"].size(), 4u);
  uint64_t total = 0;
  for (const Json& p : doc["patterns"]) {
    SCOPED_TRACE(p.dump());
    const std::string name = p["name"];
    uint64_t mismatches = p["mismatches"];
    EXPECT_EQ(p["complete"], false);
    EXPECT_EQ(p["passed"], false);
    EXPECT_GE(p["passes"].get<uint64_t>(), 2u);
    EXPECT_GE(mismatches, 1u);
    EXPECT_LE(mismatches, p["passes"].get<uint64_t>());
    EXPECT_EQ(p["first_mismatches"][0]["offset"], 0x10);
    // The text says the same, as the last pass line of the pattern did.
    char line[160];
    snprintf(line, sizeof line,
             "%-14s FAIL, %llu mismatching bytes; incomplete, %llu of 100000 passes\n",
             name.c_str(), (unsigned long long)mismatches,
             (unsigned long long)p["passes"].get<uint64_t>());
    EXPECT_NE(child.out.find(line), std::string::npos) << line;
    snprintf(line, sizeof line, "%-14s pass %llu: %llu mismatching bytes so far, ", name.c_str(),
             (unsigned long long)p["passes"].get<uint64_t>(), (unsigned long long)mismatches);
    EXPECT_EQ(CountLinesWith(child.out, line), 1u) << line;
    total += mismatches;
  }
  EXPECT_GE(total, 8u);
  EXPECT_EQ(doc["mismatches"], total);
  EXPECT_EQ(NumberAfter(child.out, "patterns passed, "), total);
  EXPECT_EQ(child.err.rfind("Interrupted at ", 0), 0u) << child.err;
  // A failed case per pattern, each with its first mismatch.
  const std::string xml = ReadBytes(dir + "/m.xml");
  EXPECT_NE(xml.find("tests=\"4\" failures=\"4\""), std::string::npos) << xml;
  EXPECT_EQ(CountLinesWith(xml, "<failure message=\"pass 1 at 0x10: expected "), 4u) << xml;
  EXPECT_EQ(CountLinesWith(xml, " of 100000 passes; seed 0x6b646d61</failure>"), 4u) << xml;
}

TEST_F(PerfInterrupt, AStuckMemtestReportsWhatItFoundBeforeTheProcessEnds) {
  // Pass 1 of walking-ones finds the cell; its read of pass 1 of
  // walking-zeros sticks in the driver past the limit and its cancellation.
  const std::string dir = TestDir();
  ToolRun run = RunPerfChild({"--rate", "1000", "--latency-us", "4", "--corrupt", "user=0x10:0x5a",
                              "--reads", "user=4096,stuck"},
                             {"memtest", "user", "--size", "4Ki", "--passes", "3", "--timeout",
                              "200", "--json", dir + "/stuck.json", "--junit", dir + "/stuck.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "memtest: user on " + DevicePath() +
                "\noffset 0x0, size 4 KiB, passes 3, seed 0x6b646d61; patterns "
                "walking-ones,walking-zeros,address,random\n"
                "walking-ones   pass 1: 1 mismatching bytes so far, 505.9 MB/s\n"
                "walking-ones   FAIL, 1 mismatching bytes; incomplete, 1 of 3 passes\n"
                "  pass 1 at 0x10: expected 0x10, got 0x5a, differing 0x4a (bits 1,3,6)\n"
                "walking-zeros  FAIL, 0 mismatching bytes; incomplete, 0 of 3 passes\n"
                "memtest: FAIL, 0 of 4 patterns passed, 1 mismatching bytes; replay with --seed "
                "0x6b646d61\n");
  Json doc = Json::parse(ReadBytes(dir + "/stuck.json"));
  EXPECT_EQ(doc["stuck"], true);
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["complete"], false);
  EXPECT_EQ(doc["mismatches"], 1);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["patterns"].size(), 2u);
  EXPECT_EQ(doc["patterns"][0]["mismatches"], 1);
  EXPECT_EQ(doc["patterns"][1]["complete"], false);
  // The read in the driver ran over its limit: it failed, as run's does.
  EXPECT_EQ(doc["patterns"][1]["failed_requests"], 1);
  EXPECT_EQ(doc["patterns"][1]["request_failure"],
            "pass 1: the read at 0x0 ran over the time limit; 0 of 4096 bytes moved");
  const std::string xml = ReadBytes(dir + "/stuck.xml");
  // The pattern with the mismatch fails, the one whose read stayed in the
  // driver is an error, the two never reached are skipped.
  EXPECT_NE(xml.find("tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"2\""), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<error message=\"pass 1: the read at 0x0 ran over the time limit; 0 of "
                     "4096 bytes moved\">"),
            std::string::npos)
      << xml;
  EXPECT_EQ(CountLinesWith(xml,
                           "<skipped message=\"not reached: a request stayed in the "
                           "driver\"/>"),
            2u)
      << xml;
}

}  // namespace

namespace {

// kdma_perf on the simulated card in a child whose streams have a reader
// that stopped reading (ProgramRun::stalled).
Child StartStalledPerfChild(const std::vector<std::string>& card_options,
                            const std::vector<std::string>& args) {
  std::vector<std::string> all = card_options;
  all.push_back("--");
  all.push_back("perf");
  all.insert(all.end(), args.begin(), args.end());
  ProgramRun how;
  how.stalled = true;
  return StartChild(KdmaSimPath(), all, how);
}

TEST_F(PerfInterrupt, ARequestOverItsLimitIsCancelledWhileItsLineWaitsForAReader) {
  // The line that says the request ran over its limit cannot be written
  // until the reader reads again: the request is cancelled all the same.
  const std::string trace = TestDir() + "/trace";
  Child child = StartStalledPerfChild({"--reads", "c2h_0=hang", "--trace", trace},
                                      {"run", "c2h_0", "--size", "64", "--transfers", "1",
                                       "--warmup", "0", "--timeout", "100", "--quiet"});
  const bool cancelled = WaitFor(&child, FileHoldsLines(trace, "error=995", 1), 20000);
  child.stalled = false;
  ASSERT_TRUE(FinishChild(&child));
  EXPECT_TRUE(cancelled) << ReadBytes(trace);
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, "Error: ReadFile from device " + NodePath("c2h_0") +
                           " did not complete within 100 ms\n"
                           "Error: c2h_0 at 64 B, transfer 1: ReadFile failed with error 995 (the "
                           "request was cancelled) after 0 of 64 bytes\n"
                           "Stopped at 64 B: a request ran over the 100 ms limit\n");
}

TEST_F(PerfInterrupt, AnInterruptBeforeTheFirstTransferIsOneDuringTheSetUp) {
  // The head waits for a reader; the interrupt comes once the guard is up,
  // and is taken while the head still waits: before any transfer, it is
  // one during the set-up, whether it came before the head or after it.
  // (Should the interrupt be taken only after the reader is back, as a
  // slow machine may, a request was made, and the line names the size the
  // run was at: never 0 B.)
  const std::vector<std::vector<std::string>> commands = {{"run", "c2h_0", "--size", "64"},
                                                          {"run", "c2h_0,c2h_1", "--size", "64"},
                                                          {"sweep", "c2h_0", "--max", "256"}};
  const std::string setup = "Interrupted during the set-up, before the first transfer\n";
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const std::string dir = TestDir();
    std::vector<std::string> args = command;
    args.insert(args.end(), {"--time", "86400", "--warmup", "0", "--json", dir + "/r.json",
                             "--junit", dir + "/r.xml"});
    Child child = StartStalledPerfChild({}, args);
    ASSERT_TRUE(WaitFor(&child, TakesSignal(SIGINT)));
    WaitFor(
        &child, [](const Child&) { return false; }, kRequestSettleMs);
    kill(child.pid, SIGINT);
    WaitFor(
        &child, [](const Child&) { return false; }, kRequestSettleMs);
    child.stalled = false;
    ASSERT_TRUE(FinishChild(&child));
    EXPECT_EQ(child.status, 1);
    Json doc = Json::parse(ReadBytes(dir + "/r.json"));
    EXPECT_EQ(doc["interrupted"], true);
    const std::string xml = ReadBytes(dir + "/r.xml");
    if (child.err != setup) {
      const std::string counted = "Interrupted at 64 B, transfers counted there: ";
      EXPECT_EQ(child.err.rfind(counted, 0), 0u) << child.err;
      continue;
    }
    EXPECT_EQ(doc["error"], "interrupted during the set-up, before the first transfer");
    EXPECT_NE(xml.find("<testcase name=\"set-up\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"interrupted during the set-up, before the first "
                       "transfer\""),
              std::string::npos)
        << xml;
    sim::Reset();
  }
}

}  // namespace
