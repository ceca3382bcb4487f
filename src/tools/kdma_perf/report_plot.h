// The SVG plot of a run (--plot). A sweep: MB/s against size with the
// fitted model's curve, and p50 and p99 latency against size, a size
// with failed transfers drawn apart. A run: MB/s and p50 and p99 latency
// over the run's elapsed time, from its intervals, a line for each job,
// each interval with failed transfers marked. Under the title: the
// device, host, date and size, and how a run that failed or was cut
// short ended.
#ifndef KDMA_PERF_REPORT_PLOT_H
#define KDMA_PERF_REPORT_PLOT_H

#include <string>
#include <vector>

#include "report/svg_plot.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/perf_settings.h"

// The line under a plot's title: the device, host and start of the run,
// then `what` it moved ("transfers of 1 MiB").
std::string PlotFacts(const CommandRun& run, const std::string& what);

SweepPlot PlotOfSweep(const CommandRun& run, const PerfSettings& settings, const PerfJob& job,
                      const PerfResults& results);

// The jobs' kept intervals (PerfJob::intervals, with their latency when
// PerfJob::interval_latency was set).
RunPlot PlotOfRunTime(const CommandRun& run, const PerfSettings& settings,
                      const std::vector<const PerfJob*>& jobs);

#endif
