#include "tools/kdma_perf/interval_latency.h"

#include <algorithm>

void TakeIntervalLatency(const LatencyHistogram& step, LatencyHistogram* mark, IntervalRow* row) {
  row->has_latency = false;
  row->p50_us = row->p99_us = row->max_us = 0;
  if (step.count > mark->count) {
    LatencyHistogram interval;
    interval.count = step.count - mark->count;
    bool any = false;
    uint32_t lowest = 0, highest = 0;
    for (uint32_t b = 0; b < kHistogramBuckets; b++) {
      interval.buckets[b] = step.buckets[b] - mark->buckets[b];
      if (interval.buckets[b] == 0) continue;
      if (!any) lowest = b;
      highest = b;
      any = true;
    }
    // The interval's extremes are known to their buckets, and are the
    // step's exact ones where they share the bucket: a steady interval's
    // figures are exact.
    interval.min_ns =
        HistogramBucketOf(step.min_ns) == lowest ? step.min_ns : HistogramBucketValue(lowest);
    interval.max_ns =
        HistogramBucketOf(step.max_ns) == highest ? step.max_ns : HistogramBucketValue(highest);
    interval.min_ns = std::max(step.min_ns, std::min(step.max_ns, interval.min_ns));
    interval.max_ns = std::max(interval.min_ns, std::min(step.max_ns, interval.max_ns));
    row->has_latency = true;
    row->p50_us = (double)HistogramPercentile(interval, 50) / 1e3;
    row->p99_us = (double)HistogramPercentile(interval, 99) / 1e3;
    row->max_us = (double)interval.max_ns / 1e3;
  }
  *mark = step;
}
