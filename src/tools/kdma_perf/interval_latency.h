// The p50, p99 and largest latency of each interval of a step, for the
// plot of a run over its time, the JSON's intervals, the log's interval
// lines and --interval-csv: from the step's histogram as it stands at the
// interval's end, less what it held at the interval's start. Only a run
// that writes one of these keeps the second histogram (15 KiB a job); it
// costs nothing per transfer.
#ifndef KDMA_PERF_INTERVAL_LATENCY_H
#define KDMA_PERF_INTERVAL_LATENCY_H

#include "report/figures.h"
#include "report/histogram.h"

// Fills row's latency figures with those of the transfers `step` counted
// since `mark`, then brings `mark` up to `step`; a row without a
// successful transfer has none.
void TakeIntervalLatency(const LatencyHistogram& step, LatencyHistogram* mark, IntervalRow* row);

#endif
