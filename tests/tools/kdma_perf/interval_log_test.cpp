// The intervals a JSON document keeps: every row of a short run as it was
// printed; a long run's merged, in bounded memory, still adding up.
#include "tools/kdma_perf/interval_log.h"

#include <gtest/gtest.h>

namespace {

// Interval k (from 1) of a run moving 1000 bytes in each 1 ms interval,
// with a failure every 10th.
IntervalRow Row(uint64_t k, double seconds = 0.001) {
  IntervalRow row;
  row.elapsed_seconds = (double)k * 0.001 - 0.001 + seconds;
  row.seconds = seconds;
  row.mb_per_s = 1000 / seconds / 1e6;
  row.transfers = k;
  row.failed = k / 10;
  row.bytes = 1000 * k;
  return row;
}

TEST(IntervalLog, AShortRunKeepsEveryRowAsPrinted) {
  IntervalLog log;
  for (uint64_t k = 1; k <= 5; k++) KeepInterval(&log, Row(k), false);
  KeepInterval(&log, Row(6, 0.0004), true);
  ASSERT_EQ(log.rows.size(), 6u);
  EXPECT_EQ(log.rows[2].transfers, 3u);
  EXPECT_DOUBLE_EQ(log.rows[5].seconds, 0.0004);
  EXPECT_DOUBLE_EQ(log.rows[5].mb_per_s, 2.5);
}

TEST(IntervalLog, ALongRunIsMergedInBoundedMemoryAndStillAddsUp) {
  // 2.5 times the bound, then a partial last interval.
  const uint64_t count = kKeptIntervals * 5 / 2;
  IntervalLog log;
  for (uint64_t k = 1; k <= count; k++) KeepInterval(&log, Row(k), false);
  KeepInterval(&log, Row(count + 1, 0.0004), true);
  ASSERT_LE(log.rows.size(), kKeptIntervals);
  EXPECT_EQ(log.span, 4u);
  // Whole rows span four printed intervals: 4 ms, 4000 bytes, 1 MB/s.
  EXPECT_DOUBLE_EQ(log.rows[0].seconds, 0.004);
  EXPECT_DOUBLE_EQ(log.rows[0].mb_per_s, 1.0);
  EXPECT_EQ(log.rows[0].transfers, 4u);
  double seconds = 0;
  uint64_t previous = 0;
  for (const IntervalRow& row : log.rows) {
    EXPECT_GT(row.transfers, previous);
    previous = row.transfers;
    seconds += row.seconds;
  }
  // The last row is the run's end: the rows cover all of it.
  const IntervalRow& last = log.rows.back();
  EXPECT_EQ(last.transfers, count + 1);
  EXPECT_EQ(last.failed, (count + 1) / 10);
  EXPECT_EQ(last.bytes, 1000 * (count + 1));
  EXPECT_NEAR(seconds, last.elapsed_seconds, 1e-9);
}

TEST(IntervalLog, AMergedRunThatEndsOnAnIntervalsEndKeepsItsNewestRow) {
  // No partial interval follows the last whole one (the step ended on its
  // end, or a stuck request cut it short there): the rows still end at the
  // step's totals, whichever place the last interval has in its span.
  for (uint64_t count : {kKeptIntervals + 1, kKeptIntervals + 2, kKeptIntervals * 2 + 3}) {
    IntervalLog log;
    for (uint64_t k = 1; k <= count; k++) KeepInterval(&log, Row(k), false);
    ASSERT_LE(log.rows.size(), kKeptIntervals) << count;
    const IntervalRow& last = log.rows.back();
    EXPECT_EQ(last.transfers, count) << count;
    EXPECT_EQ(last.bytes, 1000 * count) << count;
    EXPECT_DOUBLE_EQ(last.elapsed_seconds, (double)count * 0.001) << count;
    double seconds = 0;
    for (const IntervalRow& row : log.rows) seconds += row.seconds;
    EXPECT_NEAR(seconds, last.elapsed_seconds, 1e-9) << count;
  }
}

TEST(IntervalLog, TheLinesOfSeveralJobsMergeTheirRatesByLength) {
  const uint64_t count = kKeptIntervals + 2;
  JobsIntervalLog log;
  for (uint64_t k = 1; k <= count; k++) {
    JobsIntervalRow line;
    line.elapsed_seconds = (double)k;
    line.read_mb_per_s = k % 2 ? 100 : 300;  // odd lines 100, even 300
    line.write_mb_per_s = 50;
    line.total_mb_per_s = line.read_mb_per_s + line.write_mb_per_s;
    line.transfers = 3 * k;
    line.failed = 0;
    KeepJobsInterval(&log, line, k == count);
  }
  ASSERT_LE(log.rows.size(), kKeptIntervals);
  EXPECT_DOUBLE_EQ(log.rows[0].elapsed_seconds, 2);
  EXPECT_DOUBLE_EQ(log.rows[0].read_mb_per_s, 200);
  EXPECT_DOUBLE_EQ(log.rows[0].write_mb_per_s, 50);
  EXPECT_DOUBLE_EQ(log.rows[0].total_mb_per_s, 250);
  EXPECT_EQ(log.rows.back().transfers, 3 * count);
  EXPECT_DOUBLE_EQ(log.rows.back().elapsed_seconds, (double)count);
}

}  // namespace
