#include "report/histogram.h"

#include <cfloat>
#include <cmath>

uint64_t HistogramBucketValue(uint32_t bucket) {
  if (bucket >= kHistogramBuckets) bucket = kHistogramBuckets - 1;
  // Inverse of HistogramRawIndex: below 128 every value has a bucket of
  // its own; above, a bucket of 2^shift values starting at top7 << shift.
  uint64_t raw = bucket;
  uint64_t shift = raw < (2u << kHistogramSubBucketBits) ? 0 : (raw >> kHistogramSubBucketBits) - 1;
  uint64_t lowest = (raw - (shift << kHistogramSubBucketBits)) << shift;
  return lowest + ((1ull << shift) >> 1);
}

void HistogramMerge(LatencyHistogram* into, const LatencyHistogram& other) {
  for (uint32_t b = 0; b < kHistogramBuckets; b++) into->buckets[b] += other.buckets[b];
  into->count += other.count;
  into->sum_low += other.sum_low;
  into->sum_high += other.sum_high + (into->sum_low < other.sum_low);
  if (other.min_ns < into->min_ns) into->min_ns = other.min_ns;
  if (other.max_ns > into->max_ns) into->max_ns = other.max_ns;
}

uint64_t HistogramPercentile(const LatencyHistogram& histogram, double q) {
  if (histogram.count == 0) return 0;
  if (!(q > 0)) q = 0;
  if (q > 100) q = 100;
  // The rank is ceil(q% of count). q / 100 * count can land a few units in
  // the last place above a whole number that it equals exactly (99.9% of
  // 1000); shrinking it by more than that keeps such ranks exact.
  double share = q / 100 * (double)histogram.count;
  double rank = std::ceil(share * (1 - 8 * DBL_EPSILON));
  uint64_t wanted = rank < 1 ? 1 : (uint64_t)rank;
  if (wanted > histogram.count) wanted = histogram.count;
  // The extremes are known exactly, also outside the buckets' range.
  if (wanted == 1) return histogram.min_ns;
  if (wanted == histogram.count) return histogram.max_ns;

  uint64_t seen = 0;
  for (uint32_t b = 0; b < kHistogramBuckets; b++) {
    seen += histogram.buckets[b];
    if (seen < wanted) continue;
    uint64_t value = HistogramBucketValue(b);
    if (value < histogram.min_ns) return histogram.min_ns;
    if (value > histogram.max_ns) return histogram.max_ns;
    return value;
  }
  return histogram.max_ns;
}

double HistogramMean(const LatencyHistogram& histogram) {
  if (histogram.count == 0) return 0;
  double sum = (double)histogram.sum_high * 18446744073709551616.0 + (double)histogram.sum_low;
  return sum / (double)histogram.count;
}

uint64_t HistogramMin(const LatencyHistogram& histogram) {
  return histogram.count == 0 ? 0 : histogram.min_ns;
}

uint64_t HistogramMax(const LatencyHistogram& histogram) { return histogram.max_ns; }
