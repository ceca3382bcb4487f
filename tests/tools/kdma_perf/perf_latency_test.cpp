// kdma_perf's latency line for transfers of a few nanoseconds on the
// simulated link: the percentiles show the values measured, not a floor
// of the histogram's.
#include <gtest/gtest.h>

#include <string>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

class PerfLatency : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

TEST_F(PerfLatency, TransfersOfAFewNanosecondsShowTheirOwnPercentiles) {
  // 64 B at 8000 MB/s take 8 ns; every other request takes 20 ns more.
  ToolRun run = RunPerf({"--rate", "8000", "--tail", "0.5:0.02"},
                        {"run", "c2h_0", "--size", "64", "--transfers", "10"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("latency: min 0.008 us, p50 0.008 us, p90 0.028 us, p99 0.028 us, "
                         "p99.9 0.028 us, max 0.028 us, mean 0.018 us\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
