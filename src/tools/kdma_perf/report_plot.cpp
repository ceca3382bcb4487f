/*
 * Turns result rows into the plot structures that the SVG writers take. PlotDocument picks the
 * form by command: a sweep becomes one point per size, with the fitted model if there is one, and
 * any other command becomes one elapsed-time series per job.
 */
#include "tools/kdma_perf/report_plot.h"

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/report_text.h"

namespace {

std::string JobName(const PerfJob& job) {
  return Formatted("%s (%s)", job.target.node.c_str(), DirectionName(job.target.direction));
}

TimePoint PointOf(const IntervalRow& row) {
  TimePoint point;
  point.elapsed_seconds = row.elapsed_seconds;
  point.seconds = row.seconds;
  point.mb_per_s = row.mb_per_s;
  point.has_latency = row.has_latency;
  point.p50_us = row.p50_us;
  point.p99_us = row.p99_us;
  return point;
}

}  // namespace

SweepPlot PlotOfSweep(const PerfSettings& settings, const PerfJob& job,
                      const PerfResults& results) {
  SweepPlot plot;
  plot.title = Formatted("kdma_perf %s: %s", CommandName(settings.command), JobName(job).c_str());
  for (const StepRow& row : results.rows) {
    PlotRow point;
    point.size_bytes = row.size;
    point.mb_per_s = row.mb_per_s;
    // No latency without a successful transfer: 0 is left off the log axis.
    point.p50_us = row.latency.any ? row.latency.p50_us : 0;
    point.p99_us = row.latency.any ? row.latency.p99_us : 0;
    // Only counted transfers matter here: a size with 990 of them and 10 failures is not marked.
    point.failed = row.transfers == 0;
    plot.rows.push_back(point);
  }
  plot.has_model = results.has_model && results.fit.ok;
  if (plot.has_model) plot.model = results.fit.model;
  return plot;
}

RunPlot PlotOfRunTime(const PerfSettings& settings, const std::vector<const PerfJob*>& jobs,
                      const std::vector<const IntervalRow*>& last) {
  RunPlot plot;
  std::string names;
  for (size_t i = 0; i < jobs.size(); i++) {
    const PerfJob& job = *jobs[i];
    TimeSeries series;
    series.name = JobName(job);
    for (const IntervalRow& row : job.intervals.rows) series.points.push_back(PointOf(row));
    // The length test comes first because `last` may be empty. The extra interval goes after the
    // kept ones, so the points stay in time order.
    if (i < last.size() && last[i]) series.points.push_back(PointOf(*last[i]));
    plot.series.push_back(series);
    names += (names.empty() ? "" : ", ") + series.name;
  }
  plot.title = Formatted("kdma_perf %s: %s", CommandName(settings.command), names.c_str());
  return plot;
}

std::string PlotDocument(const PerfSettings& settings, const PerfJob& job,
                         const PerfResults& results) {
  if (settings.command == kPerfSweep) return SvgPlotDocument(PlotOfSweep(settings, job, results));
  // A null entry, for a run without a stuck interval, adds no point. The pointers to `job` and
  // `results` are needed only during this call.
  return SvgRunPlotDocument(PlotOfRunTime(
      settings, {&job}, {results.has_stuck_interval ? &results.stuck_interval : nullptr}));
}
