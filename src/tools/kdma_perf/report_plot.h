// The SVG plot of a run (--plot): MB/s against size with the fitted
// model's curve, and p50 and p99 latency against size.
#ifndef KDMA_PERF_REPORT_PLOT_H
#define KDMA_PERF_REPORT_PLOT_H

#include "report/svg_plot.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/perf_settings.h"

SweepPlot PlotOfRun(const PerfSettings& settings, const PerfJob& job, const PerfResults& results);

#endif
