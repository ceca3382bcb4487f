// Requests that do not complete: the time limit of each request (-t), a
// request the driver will not give up (stuck), and the run's interruption
// (SIGINT, SIGTERM, SIGHUP), on the simulated card's blocking completions. Runs
// that end the process go through the built kdma_sim, each with a bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <regex>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class Watchdog : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kSummaryHead = "===== Loop Summary =====\n";
const std::string kPath = NodePath("c2h_0");
const std::string kReadTimeout =
    "Error: ReadFile from device " + kPath + " did not complete within 200 ms\n";
const std::string kReadStuck =
    "Error: ReadFile on " + kPath + " is stuck in the driver; ending the run\n";
const std::string kReadAborted =
    "ReadFile from device " + kPath +
    " failed with Win32 error code: 995\n  (error 995: the request was cancelled)\n";

std::string Summary(int ok, int failed, uint64_t bytes, const char* seconds) {
  return kSummaryHead + "Rounds : " + std::to_string(ok) + " ok / " + std::to_string(failed) +
         " failed\nTotal  : " + std::to_string(bytes) + " bytes in " + seconds + " s (" +
         (bytes ? "1.0" : "0.0") + " MB/s)\n" + kSummaryEnd;
}

TEST_F(Watchdog, RequestOverItsLimitIsCancelledAndEndsTheRun) {
  const std::string h2c = NodePath("h2c_0");
  const struct {
    const char* name;
    std::vector<std::string> card, args;
    std::string out, err;
    size_t requests;
  } cases[] = {
      {"a single read",
       {"--reads", "c2h_0=hang"},
       {"c2h_0", "read", "0", "-l", "16", "-t", "200"},
       kDevicesFound + Transferred(0, 0),
       kReadTimeout + kReadAborted + "Warning: underflow -- received 0 of 16 bytes.\n",
       1},
      {"the third round of five: no fourth starts",
       {"--reads", "c2h_0=4,4,hang"},
       {"c2h_0", "read", "0", "-n", "5", "-t", "200"},
       kDevicesFound + "[1/5] PASS (4 bytes)\n[2/5] PASS (4 bytes)\n[3/5] FAIL (0 bytes)\n" +
           Summary(2, 1, 8, "0.000"),
       kReadTimeout + kReadAborted + "Warning: underflow -- received 0 of 4 bytes.\n",
       3},
      {"the rest of a short read",
       {"--reads", "c2h_0=6,hang"},
       {"c2h_0", "read", "0", "-l", "16", "-t", "200"},
       kDevicesFound + Received(6, 6, 10) + ReferenceDump(0, Pattern(6)) +
           Transferred(6, AtOneMBps(6)),
       kReadTimeout + kReadAborted + "Warning: underflow -- received 6 of 16 bytes.\n",
       2},
      {"a write",
       {"--writes", "h2c_0=hang"},
       {"h2c_0", "write", "0", "-t", "200", "1", "2"},
       kDevicesFound + "0 bytes written\n" + Transferred(0, 0),
       "Error: WriteFile to device " + h2c +
           " did not complete within 200 ms\nWriteFile to device " + h2c +
           " failed with Win32 error code: 995\n  (error 995: the request was cancelled)\nWarning: "
           "short write 0 of 2 bytes\n",
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> card = c.card;
    card.insert(card.end(), {"--rate", "1"});
    ToolRun run = RunSim(card, c.args);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    auto requests = CallsNamed(c.args[1] == "read" ? "ReadFile" : "WriteFile");
    ASSERT_EQ(requests.size(), c.requests) << c.name;
    EXPECT_EQ(requests.back().error, 995u) << c.name;
    EXPECT_EQ(sim::OpenHandles(), 0) << c.name;
  }
}

TEST_F(Watchdog, NoLimitWithoutTOrAtZeroOrBelow) {
  for (const char* limit : {"0", "-5"}) {
    ToolRun run = RunSim({"--rate", "1"}, {"c2h_0", "read", "0", "-n", "3", "-t", limit});
    EXPECT_EQ(run.status, 0) << limit;
    EXPECT_EQ(run.err, "") << limit;
  }
}

TEST_F(Watchdog, StuckRequestEndsTheProcessAfterTheReport) {
  // The driver ignores the cancel: after the grace period the tool says
  // so, prints the round's FAIL line and the summary, and ends without the
  // request. Standard error is joined to standard output: the order is the
  // console's.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string log;
  } cases[] = {
      {"a loop",
       {"--reads", "c2h_0=4,stuck", "--rate", "1", "--", "c2h_0", "read", "0", "-n", "5", "-t",
        "200"},
       kDevicesFound + "[1/5] PASS (4 bytes)\n" + kReadTimeout + kReadStuck +
           "[2/5] FAIL (0 bytes)\n" + Summary(1, 1, 4, "0.000")},
      {"a single read",
       {"--reads", "c2h_0=stuck", "--rate", "1", "--", "c2h_0", "read", "0", "-t", "200"},
       kDevicesFound + kReadTimeout + kReadStuck + Transferred(0, 0)},
  };
  for (const auto& c : cases) {
    ProgramRun how;
    how.merge = true;
    how.timeout_ms = 30000;
    ToolRun run = RunProgram(KdmaSimPath(), c.args, how);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, c.log) << c.name;
  }
}

TEST_F(Watchdog, InterruptCancelsTheRequestInFlight) {
  // Rounds 1 and 2 pass at once; round 3's request hangs until the
  // interrupt cancels it.
  // SIGHUP (the terminal gone) is an interrupt as SIGTERM is.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string trace = TestDir() + "/trace." + std::to_string(signal);
    ProgramRun how;
    how.merge = true;
    Child run = StartChild(KdmaSimPath(),
                           {"--reads", "c2h_0=4,4,hang", "--rate", "1", "--trace", trace, "--",
                            "c2h_0", "read", "0", "-n", "5"},
                           how);
    ASSERT_TRUE(
        InterruptWhen(&run, FileHoldsLines(trace, "ReadFile ", 2), signal, kRequestSettleMs));
    EXPECT_EQ(run.status, 1) << signal;
    EXPECT_EQ(run.out, kDevicesFound + "[1/5] PASS (4 bytes)\n[2/5] PASS (4 bytes)\n" +
                           kReadAborted + "Warning: underflow -- received 0 of 4 bytes.\n" +
                           "[3/5] FAIL (0 bytes)\nInterrupted after 3 of 5 rounds\n" +
                           Summary(2, 1, 8, "0.000"))
        << signal;
  }
}

TEST_F(Watchdog, InterruptedLoopReportsTheRoundsSoFar) {
  // A loop far too long to end by itself, stopped once the card saw a
  // thousand rounds: the log holds every line in order, and the summary
  // counts exactly the rounds the card saw. At 1 MB/s a 4-byte round takes
  // 4 us of simulated time, so progress falls due every 1,250,000 rounds.
  const std::string trace = TestDir() + "/trace";
  ProgramRun how;
  how.merge = true;
  Child run = StartChild(
      KdmaSimPath(),
      {"--rate", "1", "--trace", trace, "--", "c2h_0", "read", "0", "-n", "2147483647"}, how);
  ASSERT_TRUE(InterruptWhen(&run, FileHoldsLines(trace, "ReadFile ", 1000), SIGINT));
  EXPECT_EQ(run.status, 1);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.out, found, std::regex("Interrupted after ([0-9]+) of")))
      << run.out;
  const uint64_t rounds = std::stoull(found[1]);
  ASSERT_GT(rounds, 0u);

  std::string log = kDevicesFound;
  for (uint64_t due = 1250000; due <= rounds; due += 1250000) {
    char line[160];
    snprintf(line, sizeof line,
             "progress: round %llu/2147483647, total %llu bytes, elapsed %.1fs, 1.0 MB/s (last "
             "5.0s: 1.0 MB/s)\n",
             (unsigned long long)due, (unsigned long long)(4 * due), 4e-6 * (double)due);
    log += line;
  }
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.3f", 4e-6 * (double)rounds);
  log += "Interrupted after " + std::to_string(rounds) + " of 2147483647 rounds\n" +
         Summary((int)rounds, 0, 4 * rounds, seconds);
  EXPECT_EQ(run.out, log);

  // The card saw exactly those rounds, and the node was closed.
  std::string calls = ReadBytes(trace);
  size_t reads = 0;
  for (size_t at = calls.find("ReadFile "); at != std::string::npos;
       at = calls.find("ReadFile ", at + 1))
    reads++;
  EXPECT_EQ(reads, rounds);
  EXPECT_EQ(calls.substr(calls.rfind("\n", calls.size() - 2) + 1),
            "CloseHandle c2h_0 result=ok error=0\n");
}

}  // namespace
