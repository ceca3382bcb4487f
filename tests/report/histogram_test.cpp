// The latency histogram: ranks of small known sets, down to a few
// nanoseconds, the 1% bound over the whole range, merging, the empty histogram, values outside the
// range, and a size that does not depend on what was recorded.
#include "report/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::is_trivially_copyable<LatencyHistogram>::value,
              "a histogram owns no memory outside itself");
static_assert(sizeof(LatencyHistogram) == 8 * (5 + kHistogramBuckets), "counts and five fields");
static_assert(sizeof(LatencyHistogram) < 16 * 1024, "a few KiB");

LatencyHistogram Recorded(const std::vector<uint64_t>& values) {
  LatencyHistogram histogram;
  for (uint64_t v : values) HistogramRecord(&histogram, v);
  return histogram;
}

// Deterministic values spread evenly on a log scale over [lowest, highest].
std::vector<uint64_t> LogUniform(size_t n, double lowest, double highest) {
  std::vector<uint64_t> values;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; i++) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double u = (double)(state >> 11) / 9007199254740992.0;
    values.push_back((uint64_t)std::llround(lowest * std::pow(highest / lowest, u)));
  }
  return values;
}

void ExpectSame(const LatencyHistogram& a, const LatencyHistogram& b, const char* name) {
  EXPECT_EQ(a.count, b.count) << name;
  EXPECT_EQ(a.min_ns, b.min_ns) << name;
  EXPECT_EQ(a.max_ns, b.max_ns) << name;
  EXPECT_EQ(a.sum_low, b.sum_low) << name;
  EXPECT_EQ(a.sum_high, b.sum_high) << name;
  EXPECT_TRUE(std::equal(a.buckets, a.buckets + kHistogramBuckets, b.buckets)) << name;
}

TEST(Histogram, PercentilesOfSmallKnownSets) {
  // Values up to 127 ns have a bucket each, so the ranks show exactly.
  std::vector<uint64_t> twenty;
  for (uint64_t v = 101; v <= 120; v++) twenty.push_back(v);
  std::vector<uint64_t> thousand(998, 110);
  thousand.push_back(120);
  thousand.push_back(125);
  const struct {
    const char* name;
    std::vector<uint64_t> values;
    double q;
    uint64_t expected;
  } cases[] = {
      {"one value, p0", {5000}, 0, 5000},
      {"one value, p50", {5000}, 50, 5000},
      {"one value, p100", {5000}, 100, 5000},
      {"two values, p50 is the lower", {110, 120}, 50, 110},
      {"two values, just above p50", {110, 120}, 50.001, 120},
      {"twenty, p0", twenty, 0, 101},
      {"twenty, p5: rank 1", twenty, 5, 101},
      {"twenty, just above p5: rank 2", twenty, 5.01, 102},
      {"twenty, p50: rank 10", twenty, 50, 110},
      {"twenty, p90: rank 18", twenty, 90, 118},
      {"twenty, p99: rank 20", twenty, 99, 120},
      {"twenty, p100", twenty, 100, 120},
      {"thousand, p99.8: rank 998", thousand, 99.8, 110},
      {"thousand, p99.9: rank 999", thousand, 99.9, 120},
      {"thousand, p99.95: rank 1000", thousand, 99.95, 125},
      {"q below 0 is 0", twenty, -5, 101},
      {"q above 100 is 100", twenty, 250, 120},
      {"q NaN is 0", twenty, std::nan(""), 101},
      // 1 us and 1 ms: the extremes exact although neither is its
      // bucket's middle value.
      {"extremes exact, p50", {1000, 1000000}, 50, 1000},
      {"extremes exact, p100", {1000, 1000000}, 100, 1000000},
      // A simulated card's few nanoseconds: 6.4 ns per transfer on a
      // counter of whole nanoseconds is 6 three times in five, 7 twice.
      {"6.4 ns, p50", {6, 7, 6, 7, 6}, 50, 6},
      {"6.4 ns, p60", {6, 7, 6, 7, 6}, 60, 6},
      {"6.4 ns, just above p60", {6, 7, 6, 7, 6}, 60.01, 7},
      {"6.4 ns, p80", {6, 7, 6, 7, 6}, 80, 7},
      {"1 ns and 0 ns, p50", {1, 0, 1, 1}, 50, 1},
      {"0 ns, p25", {1, 0, 1, 1}, 25, 0},
      {"below 100 ns, p50", {3, 12, 45, 64, 99}, 50, 45},
      {"below 100 ns, p80", {3, 12, 45, 64, 99}, 80, 64},
      {"below 128 ns, p80", {3, 12, 45, 64, 99, 127, 130}, 80, 127},
      {"below 128 ns, p60", {3, 12, 45, 64, 99, 127, 130, 5000, 5001, 5002}, 60, 127},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HistogramPercentile(Recorded(c.values), c.q), c.expected) << c.name;
}

TEST(Histogram, PercentilesWithinOnePercentOfTheOrderStatistic) {
  std::vector<uint64_t> values = LogUniform(100000, 100, 1e11);
  LatencyHistogram histogram = Recorded(values);
  std::sort(values.begin(), values.end());
  for (double q : {0.0, 0.001, 1.0, 10.0, 25.0, 50.0, 90.0, 99.0, 99.9, 99.99, 100.0}) {
    size_t rank = std::max<size_t>(1, (size_t)std::ceil(q / 100 * (double)values.size() - 1e-9));
    double truth = (double)values[rank - 1];
    double got = (double)HistogramPercentile(histogram, q);
    EXPECT_LE(std::fabs(got - truth) / truth, 0.01) << "p" << q << ": " << got << " vs " << truth;
  }
  EXPECT_EQ(HistogramMin(histogram), values.front());
  EXPECT_EQ(HistogramMax(histogram), values.back());
}

TEST(Histogram, EveryValueUpTo100sIsReportedWithinOnePercent) {
  // Below 128 ns a value is its own bucket's.
  for (uint64_t v = 0; v < 128; v++) ASSERT_EQ(HistogramBucketValue(HistogramBucketOf(v)), v);
  // Geometric steps of 0.01% visit every bucket many times; the powers of
  // two and their neighbours are where sub-bucket widths change.
  std::vector<uint64_t> values;
  for (double v = 1; v <= 1e11; v *= 1.0001) values.push_back((uint64_t)v);
  for (int e = 7; e <= 36; e++)
    for (int64_t d : {-1, 0, 1}) values.push_back((1ull << e) + (uint64_t)d);
  values.push_back(kHistogramHighestNs);
  double worst = 0;
  for (uint64_t v : values) {
    uint32_t bucket = HistogramBucketOf(v);
    ASSERT_LT(bucket, kHistogramBuckets) << v;
    uint64_t reported = HistogramBucketValue(bucket);
    worst = std::max(worst, std::fabs((double)reported - (double)v) / (double)v);
    ASSERT_LE(std::fabs((double)reported - (double)v) / (double)v, 0.01) << v;
  }
  EXPECT_LE(worst, 1.0 / 128 + 1e-12);

  // Every bucket is in use and reports a value of its own, in order.
  EXPECT_EQ(HistogramBucketOf(kHistogramLowestNs), 0u);
  EXPECT_EQ(HistogramBucketOf(kHistogramHighestNs), kHistogramBuckets - 1);
  EXPECT_EQ(HistogramBucketValue(kHistogramBuckets), HistogramBucketValue(kHistogramBuckets - 1));
  EXPECT_EQ(HistogramBucketValue(UINT32_MAX), HistogramBucketValue(kHistogramBuckets - 1));
  for (uint32_t b = 0; b < kHistogramBuckets; b++) {
    ASSERT_EQ(HistogramBucketOf(HistogramBucketValue(b)), b);
    if (b > 0) {
      ASSERT_GT(HistogramBucketValue(b), HistogramBucketValue(b - 1));
    }
  }
}

TEST(Histogram, MergeEqualsRecordingBothSetsIntoOne) {
  const uint64_t half = 1ull << 63;
  const struct {
    const char* name;
    std::vector<uint64_t> first, second;
  } cases[] = {
      {"spread sets", LogUniform(5000, 100, 1e9), LogUniform(3000, 1000, 1e11)},
      {"into an empty one", {}, {250, 4000, 70000}},
      {"an empty one in", {250, 4000, 70000}, {}},
      {"both empty", {}, {}},
      // The sums of the halves fit 64 bits; their total does not.
      {"sum carries past 64 bits", {half, 5}, {half, 7}},
      {"outside the range", {3, 2000000000000}, {1, UINT64_MAX}},
  };
  for (const auto& c : cases) {
    LatencyHistogram merged = Recorded(c.first);
    HistogramMerge(&merged, Recorded(c.second));
    std::vector<uint64_t> both = c.first;
    both.insert(both.end(), c.second.begin(), c.second.end());
    ExpectSame(merged, Recorded(both), c.name);
  }

  LatencyHistogram carried = Recorded({half, 5});
  HistogramMerge(&carried, Recorded({half, 7}));
  EXPECT_EQ(carried.sum_high, 1u);
  EXPECT_EQ(carried.sum_low, 12u);
  EXPECT_DOUBLE_EQ(HistogramMean(carried), (18446744073709551616.0 + 12) / 4);
}

TEST(Histogram, EmptyHistogramReportsZeros) {
  LatencyHistogram empty;
  EXPECT_EQ(empty.count, 0u);
  for (double q : {0.0, 50.0, 99.9, 100.0}) EXPECT_EQ(HistogramPercentile(empty, q), 0u) << q;
  EXPECT_EQ(HistogramMean(empty), 0.0);
  EXPECT_EQ(HistogramMin(empty), 0u);
  EXPECT_EQ(HistogramMax(empty), 0u);
}

TEST(Histogram, ValuesAboveTheRangeAreCountedInTheLastBucket) {
  // 0, 1 and 99 ns have buckets of their own; the two above 100 s share
  // the last.
  const uint64_t values[] = {0, 1, 99, 200000000000, UINT64_MAX};
  LatencyHistogram histogram;
  for (uint64_t v : values) HistogramRecord(&histogram, v);
  EXPECT_EQ(histogram.count, 5u);
  EXPECT_EQ(histogram.buckets[0], 1u);
  EXPECT_EQ(histogram.buckets[1], 1u);
  EXPECT_EQ(histogram.buckets[99], 1u);
  EXPECT_EQ(histogram.buckets[kHistogramBuckets - 1], 2u);
  EXPECT_EQ(HistogramMin(histogram), 0u);
  EXPECT_EQ(HistogramMax(histogram), UINT64_MAX);
  EXPECT_EQ(HistogramPercentile(histogram, 0), 0u);
  EXPECT_EQ(HistogramPercentile(histogram, 100), UINT64_MAX);
  // Ranks 2 to 4: the low values as recorded, then the last bucket's value.
  EXPECT_EQ(HistogramPercentile(histogram, 40), 1u);
  EXPECT_EQ(HistogramPercentile(histogram, 60), 99u);
  EXPECT_EQ(HistogramPercentile(histogram, 80), HistogramBucketValue(kHistogramBuckets - 1));
  // The mean comes from the exact sum, which does not fit 64 bits here.
  EXPECT_DOUBLE_EQ(HistogramMean(histogram), (18446744073709551615.0 + 200000000100.0) / 5);
}

TEST(Histogram, TenMillionRecordsChangeOnlyTheCounts) {
  std::vector<uint64_t> cycle = LogUniform(1000, 100, 1e10);
  LatencyHistogram once = Recorded(cycle);
  LatencyHistogram many;
  for (int round = 0; round < 10000; round++)
    for (uint64_t v : cycle) HistogramRecord(&many, v);
  EXPECT_EQ(many.count, 10000000u);
  EXPECT_EQ(many.min_ns, once.min_ns);
  EXPECT_EQ(many.max_ns, once.max_ns);
  for (uint32_t b = 0; b < kHistogramBuckets; b++)
    ASSERT_EQ(many.buckets[b], once.buckets[b] * 10000) << b;
  for (double q : {1.0, 50.0, 90.0, 99.0, 99.9})
    EXPECT_EQ(HistogramPercentile(many, q), HistogramPercentile(once, q)) << q;
  EXPECT_NEAR(HistogramMean(many), HistogramMean(once), HistogramMean(once) * 1e-12);
}

}  // namespace
