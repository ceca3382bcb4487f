// The live state of a run for Prometheus (--metrics FILE): the text a node
// exporter's textfile collector reads, replaced whole after every interval
// and at the end. Every series is labelled by node, direction and device;
// counts in bytes and transfers, times in seconds, as Prometheus names
// them.
#ifndef KDMA_PERF_METRICS_FILE_H
#define KDMA_PERF_METRICS_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "report/histogram.h"

// One node's direction as the metrics show it: its figures so far.
// A series' figures as they stand, latency apart.
struct ObservedFigures {
  uint64_t bytes = 0;
  uint64_t transfers = 0;
  uint64_t failed = 0;
  uint64_t mismatches = 0;
  double bytes_per_second = 0;  // of the last interval
};

struct ObservedSeries {
  std::string node;
  std::string direction;  // read, write; memtest's both
  uint32_t iodepth = 1;   // requests in flight at once, as asked
  ObservedFigures figures;
  LatencyHistogram latency;
};

// What the series share.
struct MetricsRun {
  std::string command;
  std::string device;
  bool running = true;
  int status = 0;  // with running false
};

// The file's text: every family's HELP and TYPE, then a sample of each
// series.
std::string MetricsText(const MetricsRun& run, const std::vector<ObservedSeries>& series);

#endif
