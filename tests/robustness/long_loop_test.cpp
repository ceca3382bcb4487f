// The round loop ends after its last round, on the simulated link's clock.
//
// The largest count, 2147483647 rounds, takes about 140 s of one core even
// on the simulated card (measured: 137 s for the optimised build, some 65 ns
// a round), too long for the suite: its test runs only when KDMA_LONG_RUNS
// is set, e.g.
//   KDMA_LONG_RUNS=1 build/default/tests/kdma_tests --gtest_filter='LongLoop.*'
// The suite checks the same ending on a loop of 1000 rounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class LongLoop : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kSummaryHead = "===== Loop Summary =====\n";

TEST_F(LongLoop, LastRoundRunsAndEndsTheLoop) {
  // 10 ms a round: progress at 5 s and at the last round, which fails (its
  // read is scripted to), so its FAIL line shows it ran; no request after it.
  std::string script;
  for (int r = 1; r < 1000; r++) script += "4,";
  script += "e31";
  ToolRun run = RunSim({"--latency-us", "10000", "--reads", "c2h_0=" + script},
                       {"c2h_0", "read", "0", "-n", "1000"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDevicesFound +
                         "progress: round 500/1000, total 2000 bytes, elapsed 5.0s, 0.0 MB/s "
                         "(last 5.0s: 0.0 MB/s)\n"
                         "[1000/1000] FAIL (0 bytes)\n"
                         "progress: round 1000/1000, total 3996 bytes, elapsed 10.0s, 0.0 MB/s "
                         "(last 5.0s: 0.0 MB/s)\n" +
                         kSummaryHead +
                         "Rounds : 999 ok / 1 failed\n"
                         "Total  : 3996 bytes in 10.000 s (0.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err,
            "ReadFile from device " + NodePath("c2h_0") +
                " failed with Win32 error code: 31\n  (error 31: the device failed the request)\n"
                "Warning: underflow -- received 0 of 4 bytes.\n");
  EXPECT_EQ(CallsNamed("ReadFile").size(), 1000u);
}

TEST_F(LongLoop, LargestRoundCountEnds) {
  if (!getenv("KDMA_LONG_RUNS")) GTEST_SKIP() << "about two minutes: set KDMA_LONG_RUNS to run it";
  // 10 ns a round: 21.47483647 s of simulated time, progress every 5 s.
  // Bounded within the CTest limit of this test.
  ProgramRun how;
  how.timeout_ms = 1100 * 1000;
  ToolRun run = RunProgram(
      KdmaSimPath(), {"--latency-us", "0.01", "--", "c2h_0", "read", "0", "-n", "2147483647"}, how);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string progress;
  for (int k = 1; k <= 4; k++) {
    std::string rounds = std::to_string(500000000ll * k);
    std::string bytes = std::to_string(2000000000ll * k);
    progress += "progress: round " + rounds + "/2147483647, total " + bytes + " bytes, elapsed " +
                std::to_string(5 * k) + ".0s, 400.0 MB/s (last 5.0s: 400.0 MB/s)\n";
  }
  EXPECT_EQ(run.out, kDevicesFound + progress +
                         "progress: round 2147483647/2147483647, total 8589934588 bytes, elapsed "
                         "21.5s, 400.0 MB/s (last 1.5s: 400.0 MB/s)\n" +
                         kSummaryHead +
                         "Rounds : 2147483647 ok / 0 failed\n"
                         "Total  : 8589934588 bytes in 21.475 s (400.0 MB/s)\n" +
                         kSummaryEnd);
}

}  // namespace
