#include "tools/kdma_perf/report_plot.h"

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/report_text.h"

SweepPlot PlotOfRun(const PerfSettings& settings, const PerfJob& job, const PerfResults& results) {
  SweepPlot plot;
  plot.title = Formatted("kdma_perf %s: %s (%s)", CommandName(settings.command),
                         job.target.node.c_str(), DirectionName(job.target.direction));
  for (const StepRow& row : results.rows) {
    PlotRow point;
    point.size_bytes = row.size;
    point.mb_per_s = row.mb_per_s;
    // No latency without a successful transfer: 0 is left off the log axis.
    point.p50_us = row.latency.any ? row.latency.p50_us : 0;
    point.p99_us = row.latency.any ? row.latency.p99_us : 0;
    plot.rows.push_back(point);
  }
  plot.has_model = results.has_model && results.fit.ok;
  if (plot.has_model) plot.model = results.fit.model;
  return plot;
}
