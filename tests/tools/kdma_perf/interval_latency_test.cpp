// Each interval's latency, as the plot of a run over its time shows it:
// the transfers of that interval alone, whatever the step counted before.
#include "tools/kdma_perf/interval_latency.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(IntervalLatency, EachIntervalHasItsOwnTransfersAlone) {
  LatencyHistogram step, mark;
  IntervalRow row;
  // 1000 transfers of 5 us then one of 2 ms, in the first interval.
  for (int i = 0; i < 1000; i++) HistogramRecord(&step, 5000);
  HistogramRecord(&step, 2000000);
  TakeIntervalLatency(step, &mark, &row);
  EXPECT_TRUE(row.has_latency);
  // Within the histogram's 1/128, as every percentile it gives.
  EXPECT_NEAR(row.p50_us, 5, 5 / 128.0);
  EXPECT_NEAR(row.p99_us, 5, 5 / 128.0);
  // The second: 50 of 40 us and 50 of 80 us; the step's 5 us and 2 ms
  // are not in it.
  for (int i = 0; i < 50; i++) HistogramRecord(&step, 40000);
  for (int i = 0; i < 50; i++) HistogramRecord(&step, 80000);
  TakeIntervalLatency(step, &mark, &row);
  EXPECT_TRUE(row.has_latency);
  EXPECT_NEAR(row.p50_us, 40, 40 / 128.0);
  EXPECT_NEAR(row.p99_us, 80, 80 / 128.0);
  // The third: no successful transfer.
  TakeIntervalLatency(step, &mark, &row);
  EXPECT_FALSE(row.has_latency);
  EXPECT_EQ(row.p50_us, 0);
  EXPECT_EQ(row.p99_us, 0);
  // One transfer.
  HistogramRecord(&step, 2000000);
  TakeIntervalLatency(step, &mark, &row);
  EXPECT_NEAR(row.p50_us, 2000, 2000 / 128.0);
  EXPECT_NEAR(row.p99_us, 2000, 2000 / 128.0);
}

}  // namespace
