// The SVG plot of a run (--plot): MB/s against size with the fitted
// model's curve, and p50 and p99 latency against size.
#ifndef KDMA_PERF_REPORT_PLOT_H
#define KDMA_PERF_REPORT_PLOT_H

#include "perf/job.h"
#include "perf/perf_results.h"
#include "perf/perf_settings.h"
#include "perf/svg_plot.h"

SweepPlot PlotOfRun(const PerfSettings& settings, const PerfJob& job, const PerfResults& results);

#endif
