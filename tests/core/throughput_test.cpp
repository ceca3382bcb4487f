// Round lines, progress lines, the loop summary and the elapsed-time line,
// on the simulated link's clock, where every figure is exact; and the
// flushes of standard output, seen in a stream that joins it to standard
// error.
#include "core/throughput.h"

#include <gtest/gtest.h>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class Throughput : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kSummaryHead = "===== Loop Summary =====\n";

// `count` copies of `item`, comma-separated, for --reads.
std::string Repeated(const std::string& item, int count) {
  std::string list;
  for (int i = 0; i < count; i++) list += (i ? "," : "") + item;
  return list;
}

std::string PassLines(int n, const std::string& bytes) {
  std::string lines;
  for (int r = 1; r <= n; r++)
    lines += "[" + std::to_string(r) + "/" + std::to_string(n) + "] PASS (" + bytes + " bytes)\n";
  return lines;
}

TEST_F(Throughput, ShortLoopPrintsARoundLineEachAndTheSummary) {
  ToolRun run = RunSim({"--rate", "1"}, {"c2h_0", "read", "0", "-l", "1000", "-n", "3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kDevicesFound +
                         "[1/3] PASS (1000 bytes)\n[2/3] PASS (1000 bytes)\n"
                         "[3/3] PASS (1000 bytes)\n" +
                         kSummaryHead +
                         "Rounds : 3 ok / 0 failed\n"
                         "Total  : 3000 bytes in 0.003 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err, "");
}

TEST_F(Throughput, RoundLinesUpToAHundredRoundsThenProgressLines) {
  ToolRun run = RunSim({"--rate", "2"}, {"c2h_0", "read", "0", "-n", "100"});
  EXPECT_EQ(run.out, kDevicesFound + PassLines(100, "4") + kSummaryHead +
                         "Rounds : 100 ok / 0 failed\n"
                         "Total  : 400 bytes in 0.000 s (2.0 MB/s)\n" +
                         kSummaryEnd);

  // 101 rounds: no PASS lines; the one progress line is the last round's.
  run = RunSim({"--rate", "2"}, {"c2h_0", "read", "0", "-n", "101"});
  EXPECT_EQ(run.out, kDevicesFound +
                         "progress: round 101/101, total 404 bytes, elapsed 0.0s, 2.0 MB/s "
                         "(last 0.0s: 2.0 MB/s)\n" +
                         kSummaryHead +
                         "Rounds : 101 ok / 0 failed\n"
                         "Total  : 404 bytes in 0.000 s (2.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err, "");
}

TEST_F(Throughput, ProgressEveryFiveSecondsAndAtTheLastRound) {
  // 1000 rounds of 12 ms: due after 5.004 s (round 417), 10.008 s (834),
  // and at round 1000 after 12 s.
  ToolRun run =
      RunSim({"--rate", "1"}, {"c2h_0", "read", "0", "-l", "12000", "-n", "1000", "--verify"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kDevicesFound +
                         "progress: round 417/1000, total 5004000 bytes, elapsed 5.0s, 1.0 MB/s "
                         "(last 5.0s: 1.0 MB/s)\n"
                         "progress: round 834/1000, total 10008000 bytes, elapsed 10.0s, 1.0 MB/s "
                         "(last 5.0s: 1.0 MB/s)\n"
                         "progress: round 1000/1000, total 12000000 bytes, elapsed 12.0s, 1.0 MB/s "
                         "(last 2.0s: 1.0 MB/s)\n" +
                         kSummaryHead +
                         "Rounds : 1000 ok / 0 failed\n"
                         "Total  : 12000000 bytes in 12.000 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err, "");
}

TEST_F(Throughput, FailedRoundsOnALongLoop) {
  // Rounds of 50 ms; rounds 100 and 150 fail (the driver claims one byte
  // too many). Round 100 is also where progress falls due, after its FAIL
  // line; round 150's FAIL line stands alone.
  const std::string claim = "50001";
  const std::string list =
      Repeated("50000", 99) + "," + claim + "," + Repeated("50000", 49) + "," + claim;
  ToolRun run = RunSim({"--rate", "1", "--reads", "c2h_0=" + list},
                       {"c2h_0", "read", "0", "-l", "50000", "-n", "200"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDevicesFound +
                         "[100/200] FAIL (50000 bytes)\n"
                         "progress: round 100/200, total 5000000 bytes, elapsed 5.0s, 1.0 MB/s "
                         "(last 5.0s: 1.0 MB/s)\n"
                         "[150/200] FAIL (50000 bytes)\n"
                         "progress: round 200/200, total 10000000 bytes, elapsed 10.0s, 1.0 MB/s "
                         "(last 5.0s: 1.0 MB/s)\n" +
                         kSummaryHead +
                         "Rounds : 198 ok / 2 failed\n"
                         "Total  : 10000000 bytes in 10.000 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  const std::string warning = "Warning: ReadFile from device " + NodePath("c2h_0") +
                              " reported 50001 bytes for a request of 50000\n";
  EXPECT_EQ(run.err, warning + warning);
}

TEST_F(Throughput, SingleRoundPrintsOnlyTheElapsedTime) {
  // 250 us per request plus 0.5 us per byte: two requests for 1000 bytes.
  ToolRun run = RunSim({"--rate", "2", "--latency-us", "250", "--reads", "c2h_0=400"},
                       {"c2h_0", "read", "0", "-l", "1000", "-b"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == Pattern(1000));
  EXPECT_EQ(run.err, kDevicesFound + Received(400, 400, 600) + Received(600, 1000, 0) +
                         "1000 bytes transferred in 0.001000s\n");
}

TEST_F(Throughput, SummaryRateOverNoElapsedTimeIsFinite) {
  // On a link with no latency, 4 bytes at the card's link rate take half a
  // nanosecond (whole picoseconds, the fraction carried): the time shows
  // 0.000 s and the rate is finite; nothing moved is 0 MB/s.
  ToolRun run = RunSim({"--latency-us", "0"}, {"c2h_0", "read", "0", "-n", "3"});
  EXPECT_EQ(run.out, kDevicesFound +
                         "[1/3] PASS (4 bytes)\n[2/3] PASS (4 bytes)\n[3/3] PASS (4 bytes)\n" +
                         kSummaryHead + "Rounds : 3 ok / 0 failed\n" +
                         "Total  : 12 bytes in 0.000 s (7879.2 MB/s)\n" + kSummaryEnd);
  run = RunSim({"--latency-us", "0", "--reads", "c2h_0=e5,e5"}, {"c2h_0", "read", "0", "-n", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Total  : 0 bytes in 0.000 s (0.0 MB/s)\n"), std::string::npos) << run.out;
}

TEST_F(Throughput, JoinedStreamsReadInTheOrderOfPrinting) {
  // Standard error reaches the joined stream at once, standard output when
  // flushed: it is flushed before every line on standard error, so round
  // 2's errors come after round 1's line, as a console shows them.
  ToolRun run =
      RunMerged({"--rate", "1", "--reads", "c2h_0=4,e31"}, {"c2h_0", "read", "0", "-n", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            kDevicesFound + "[1/3] PASS (4 bytes)\nReadFile from device " + NodePath("c2h_0") +
                " failed with Win32 error code: 31\n  (error 31: the device failed the request)\n"
                "Warning: underflow -- received 0 of 4 bytes.\n"
                "[2/3] FAIL (0 bytes)\n[3/3] PASS (4 bytes)\n" +
                kSummaryHead +
                "Rounds : 2 ok / 1 failed\n"
                "Total  : 8 bytes in 0.000 s (1.0 MB/s)\n" +
                kSummaryEnd);
}

TEST_F(Throughput, StandardOutputIsFlushedAfterProgressLines) {
  // Progress falls due at round 100 (5 s); round 101 fails at once, in no
  // time, so its interval is the smallest duration and its rate 0.
  ToolRun run = RunMerged({"--rate", "1", "--reads", "c2h_0=" + Repeated("50000", 100) + ",e31"},
                          {"c2h_0", "read", "0", "-l", "50000", "-n", "101"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            kDevicesFound +
                "progress: round 100/101, total 5000000 bytes, elapsed 5.0s, 1.0 MB/s "
                "(last 5.0s: 1.0 MB/s)\n"
                "ReadFile from device " +
                NodePath("c2h_0") +
                " failed with Win32 error code: 31\n  (error 31: the device failed the request)\n"
                "Warning: underflow -- received 0 of 50000 bytes.\n"
                "[101/101] FAIL (0 bytes)\n"
                "progress: round 101/101, total 5000000 bytes, elapsed 5.0s, 1.0 MB/s "
                "(last 0.0s: 0.0 MB/s)\n" +
                kSummaryHead +
                "Rounds : 100 ok / 1 failed\n"
                "Total  : 5000000 bytes in 5.000 s (1.0 MB/s)\n" +
                kSummaryEnd);
}

}  // namespace
