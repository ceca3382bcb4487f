#include "tools/kdma_perf/report_plot.h"

#include <algorithm>

#include "sys/sys.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/report_text.h"
#include "tools/kdma_perf/sweep_sizes.h"

namespace {

std::string JobName(const PerfJob& job) {
  return Formatted("%s (%s)", job.target.node.c_str(), DirectionName(job.target.direction));
}

// Interval rows count the step's failed transfers so far: an
// interval's own failures are the difference from the row before.
TimePoint PointOf(const IntervalRow& row, uint64_t failed_before) {
  TimePoint point;
  point.elapsed_seconds = row.elapsed_seconds;
  point.seconds = row.seconds;
  point.mb_per_s = row.mb_per_s;
  point.has_latency = row.has_latency;
  point.p50_us = row.p50_us;
  point.p99_us = row.p99_us;
  point.failed = row.failed > failed_before ? row.failed - failed_before : 0;
  return point;
}

std::string Facts(const CommandRun& run, const std::string& sizes) {
  return PlotFacts(run, "transfers of " + sizes);
}

void Join(std::string* text, const std::string& part) {
  if (part.empty()) return;
  *text += (text->empty() ? "" : "; ") + part;
}

}  // namespace

std::string PlotFacts(const CommandRun& run, const std::string& what) {
  char host[256] = "";
  if (!SysHostName(host, sizeof host) || !host[0]) snprintf(host, sizeof host, "%s", "?");
  const char* device = run.interface_path[0] ? run.interface_path : "no device";
  return Formatted("%s on %s, %s; %s", device, host, UtcTimestamp(run.started_time).c_str(),
                   what.c_str());
}

SweepPlot PlotOfSweep(const CommandRun& run, const PerfSettings& settings, const PerfJob& job,
                      const PerfResults& results) {
  SweepPlot plot;
  plot.title = Formatted("kdma_perf %s: %s", CommandName(settings.command), JobName(job).c_str());
  plot.facts = Facts(run, SizeText(settings.min_size) + " to " + SizeText(settings.max_size));
  const bool several = !results.depth_models.empty();
  // At several depths a curve each, its rows those of its depth.
  for (const DepthModel& depth : results.depth_models) {
    SweepCurve curve;
    curve.name = Formatted("depth %u", depth.depth);
    curve.has_model = depth.fit.ok;
    curve.model = depth.fit.model;
    plot.curves.push_back(curve);
  }
  size_t failed_sizes = 0;
  for (const StepRow& row : results.rows) {
    PlotRow point;
    point.size_bytes = row.size;
    point.mb_per_s = row.mb_per_s;
    // No latency without a successful transfer: 0 is left off the log axis.
    point.p50_us = row.latency.any ? row.latency.p50_us : 0;
    point.p99_us = row.latency.any ? row.latency.p99_us : 0;
    point.failed = row.transfers == 0;
    point.failed_transfers = row.failed;
    if (row.failed > 0) failed_sizes++;
    if (!several) plot.rows.push_back(point);
    for (size_t i = 0; i < results.depth_models.size(); i++)
      if (results.depth_models[i].depth == row.iodepth) plot.curves[i].rows.push_back(point);
  }
  plot.has_model = !several && results.has_model && results.fit.ok;
  if (plot.has_model) plot.model = results.fit.model;
  bool every_model = several;
  for (const SweepCurve& curve : plot.curves) every_model = every_model && curve.has_model;

  // At several depths a row is a size at a depth, and the model is each
  // depth's.
  const char* rows = several ? "sizes and depths" : "sizes";
  if (!run.error.empty()) Join(&plot.warning, "did not run: " + run.error);
  const std::string ending = RunEnding(run);
  if (!ending.empty()) {
    size_t steps = SweepSizes(settings.min_size, settings.max_size, settings.steps).size() *
                   (several ? settings.iodepths.size() : 1);
    std::string at =
        results.rows.empty() ? "before the first size" : "at " + SizeText(results.rows.back().size);
    if (several && !results.rows.empty())
      at += Formatted(" and depth %u", results.rows.back().iodepth);
    Join(&plot.warning,
         Formatted("cut short %s (%s): %llu of %llu %s ran", at.c_str(), ending.c_str(),
                   (unsigned long long)results.rows.size(), (unsigned long long)steps, rows));
    if (several)
      Join(&plot.warning, every_model ? "a model of each depth fitted to them"
                                      : "not every depth's model could be fitted");
    else
      Join(&plot.warning, plot.has_model
                              ? std::string("the model fitted to them")
                              : std::string("no model: ") +
                                    (results.has_model ? results.fit.reason : "none fitted"));
  }
  if (failed_sizes > 0)
    Join(&plot.warning,
         Formatted("failed transfers at %llu of %llu %s", (unsigned long long)failed_sizes,
                   (unsigned long long)results.rows.size(), rows));
  return plot;
}

RunPlot PlotOfRunTime(const CommandRun& run, const PerfSettings& settings,
                      const std::vector<const PerfJob*>& jobs) {
  RunPlot plot;
  std::string names;
  uint64_t failed = 0, attempts = 0;
  double end = 0;
  for (size_t i = 0; i < jobs.size(); i++) {
    const PerfJob& job = *jobs[i];
    TimeSeries series;
    series.name = JobName(job);
    uint64_t before = 0;
    const std::vector<IntervalRow>& rows = job.intervals.rows;
    for (const IntervalRow& row : rows) {
      series.points.push_back(PointOf(row, before));
      before = row.failed;
      end = std::max(end, row.elapsed_seconds);
    }
    if (!rows.empty()) {
      failed += rows.back().failed;
      attempts += rows.back().failed + rows.back().transfers;
    }
    plot.series.push_back(series);
    names += (names.empty() ? "" : ", ") + series.name;
  }
  plot.title = Formatted("kdma_perf %s: %s", CommandName(settings.command), names.c_str());
  plot.facts = Facts(run, SizeText(settings.size));
  if (!run.error.empty()) Join(&plot.warning, "did not run: " + run.error);
  const std::string ending = RunEnding(run);
  if (!ending.empty())
    Join(&plot.warning, Formatted("cut short at %.6g s (%s)", end, ending.c_str()));
  if (failed > 0)
    Join(&plot.warning, Formatted("%llu of %llu transfers failed", (unsigned long long)failed,
                                  (unsigned long long)attempts));
  return plot;
}
