// Latency histogram of constant size for per-transfer times in
// nanoseconds. Log-linear buckets: below 128 ns every value has a bucket
// of its own, and above, each power of two is split into 64 equal
// sub-buckets, so a bucket is at most 1/64 of its lowest value wide and
// its middle value is within 1/128 (0.78%) of anything counted in it. A
// transfer of a few nanoseconds (a simulated card's) is counted as it was
// measured. The range 0 to 100 s takes 2014 buckets of 8 bytes, under
// 16 KiB in all, held in the struct itself: recording never allocates.
#ifndef KDMA_REPORT_HISTOGRAM_H
#define KDMA_REPORT_HISTOGRAM_H

#include <cstdint>

constexpr uint64_t kHistogramLowestNs = 0;
constexpr uint64_t kHistogramHighestNs = 100000000000ull;  // 100 s

// Index of the highest set bit of v (v > 0).
constexpr unsigned HighestSetBit(uint64_t v);

// The bucket a value is counted in: values above kHistogramHighestNs share
// the last.
constexpr uint32_t HistogramBucketOf(uint64_t ns);

constexpr uint32_t kHistogramBuckets = 2014;

// The value a bucket reports: the middle of the values it holds (a bucket
// past the last is the last).
uint64_t HistogramBucketValue(uint32_t bucket);

// Ready to record when constructed; copy a fresh one over it to clear it.
struct LatencyHistogram {
  uint64_t count = 0;
  uint64_t min_ns = UINT64_MAX;  // exact; UINT64_MAX while empty
  uint64_t max_ns = 0;           // exact
  // The exact sum of every recorded value, in 128 bits: 2^64 ns is only
  // 584 years, and one clamped value may be close to 2^64 on its own.
  uint64_t sum_low = 0;
  uint64_t sum_high = 0;
  uint64_t buckets[kHistogramBuckets] = {};
};

// Counts one transfer time. Defined below: it runs once per transfer.
inline void HistogramRecord(LatencyHistogram* histogram, uint64_t ns);

// Adds everything `other` counted, as if its values had been recorded
// into `into` too (the histograms of several jobs make one).
void HistogramMerge(LatencyHistogram* into, const LatencyHistogram& other);

// The smallest recorded value v such that at least q percent of the
// values are <= v, as its bucket reports it, clamped to [min, max]: v
// itself below 128 ns, within 1% of v up to 100 s. q is clamped to
// [0, 100]; the smallest and the largest value (q = 0 and q = 100) are
// exact. 0 when empty.
uint64_t HistogramPercentile(const LatencyHistogram& histogram, double q);

// The mean, from the exact sum; 0 when empty.
double HistogramMean(const LatencyHistogram& histogram);

// 0 when empty.
uint64_t HistogramMin(const LatencyHistogram& histogram);
uint64_t HistogramMax(const LatencyHistogram& histogram);

// ---- Inline definitions ----------------------------------------------------

constexpr unsigned kHistogramSubBucketBits = 6;

constexpr unsigned HighestSetBit(uint64_t v) {
#if defined(__GNUC__)
  return 63u - (unsigned)__builtin_clzll(v);
#else
  // Six halving steps; compilers without the builtin still get no division.
  unsigned bit = 0;
  for (unsigned step = 32; step > 0; step >>= 1) {
    if (v >> step) {
      v >>= step;
      bit += step;
    }
  }
  return bit;
#endif
}

// Values of [2^e, 2^(e+1)) keep their top 7 bits: (shift << 6) + (v >> shift)
// with shift = e - 6 numbers the sub-buckets of all powers of two in one
// sequence, without gaps. Bit 6 set in every value makes shift 0 below
// 128, where the index is the value itself, without a branch (and 0 needs
// no bit of its own).
constexpr uint64_t HistogramRawIndex(uint64_t v) {
  unsigned shift = HighestSetBit(v | (1u << kHistogramSubBucketBits)) - kHistogramSubBucketBits;
  return ((uint64_t)shift << kHistogramSubBucketBits) + (v >> shift);
}

constexpr uint32_t HistogramBucketOf(uint64_t ns) {
  return (uint32_t)HistogramRawIndex(ns > kHistogramHighestNs ? kHistogramHighestNs : ns);
}

static_assert(HistogramBucketOf(kHistogramHighestNs) + 1 == kHistogramBuckets,
              "the buckets cover the range exactly");
static_assert(HistogramBucketOf(kHistogramLowestNs) == 0, "the first bucket is the lowest value's");

inline void HistogramRecord(LatencyHistogram* histogram, uint64_t ns) {
  histogram->buckets[HistogramBucketOf(ns)]++;
  histogram->count++;
  histogram->sum_low += ns;
  histogram->sum_high += histogram->sum_low < ns;
  if (ns < histogram->min_ns) histogram->min_ns = ns;
  if (ns > histogram->max_ns) histogram->max_ns = ns;
}

#endif
