/*
 * Turns a histogram of nanoseconds into the microsecond figures that the reports print.
 */
#include "report/figures.h"

namespace {

double Microseconds(uint64_t ns) { return (double)ns / 1000.0; }

}  // namespace

LatencyFigures FiguresOf(const LatencyHistogram& latency) {
  LatencyFigures figures;
  // `any` stays false here, which tells the writers to leave the latencies out rather than print
  // zeros.
  if (latency.count == 0) return figures;
  figures.any = true;
  figures.min_us = Microseconds(HistogramMin(latency));
  figures.p50_us = Microseconds(HistogramPercentile(latency, 50));
  figures.p90_us = Microseconds(HistogramPercentile(latency, 90));
  figures.p99_us = Microseconds(HistogramPercentile(latency, 99));
  figures.p999_us = Microseconds(HistogramPercentile(latency, 99.9));
  figures.max_us = Microseconds(HistogramMax(latency));
  // Already a double: Microseconds would cut its fraction.
  figures.mean_us = HistogramMean(latency) / 1000.0;
  return figures;
}
