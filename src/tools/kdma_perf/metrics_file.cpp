#include "tools/kdma_perf/metrics_file.h"

#include <string>

#include "report/prometheus.h"

namespace {

PrometheusLabels LabelsOf(const MetricsRun& run, const ObservedSeries& s) {
  return {{"node", s.node}, {"direction", s.direction}, {"device", run.device}};
}

struct Counter {
  const char* name;
  const char* help;
  // A pointer to member, so one loop can read a different figure from each series for each row.
  uint64_t ObservedFigures::*field;
};

// A new row here is enough to publish another counter; its figure has to be a uint64_t of
// ObservedFigures.
const Counter kCounters[] = {
    {"kdma_perf_bytes_total", "Bytes moved by the transfers that succeeded.",
     &ObservedFigures::bytes},
    {"kdma_perf_transfers_total",
     "Transfers that succeeded (memtest and loopback: requests that moved their bytes).",
     &ObservedFigures::transfers},
    {"kdma_perf_failed_total", "Transfers that failed, mismatched ones included.",
     &ObservedFigures::failed},
    {"kdma_perf_mismatches_total",
     "Data that came back wrong: transfers off the pattern (run, sweep), mismatching bytes "
     "(memtest, loopback).",
     &ObservedFigures::mismatches},
};

}  // namespace

std::string MetricsText(const MetricsRun& run, const std::vector<ObservedSeries>& series) {
  std::string text;
  AddPrometheusFamily(&text, "kdma_perf_run_info", "gauge",
                      "The run: its command, node and device, always 1.");
  for (const ObservedSeries& s : series) {
    PrometheusLabels labels = LabelsOf(run, s);
    labels.insert(labels.begin(), {"command", run.command});
    // Several in flight: the run's own setting, on its info alone.
    if (s.iodepth > 1) labels.push_back({"iodepth", std::to_string(s.iodepth)});
    AddPrometheusSample(&text, "kdma_perf_run_info", labels, "1");
  }
  for (const Counter& counter : kCounters) {
    AddPrometheusFamily(&text, counter.name, "counter", counter.help);
    for (const ObservedSeries& s : series)
      AddPrometheusSample(&text, counter.name, LabelsOf(run, s),
                          PrometheusCount(s.figures.*counter.field));
  }
  AddPrometheusFamily(&text, "kdma_perf_throughput_bytes_per_second", "gauge",
                      "Bytes per second of the last interval.");
  for (const ObservedSeries& s : series)
    AddPrometheusSample(&text, "kdma_perf_throughput_bytes_per_second", LabelsOf(run, s),
                        PrometheusNumber(s.figures.bytes_per_second));
  AddPrometheusFamily(&text, "kdma_perf_latency_seconds", "histogram",
                      "Time of each transfer that succeeded (loopback: a block's write to its "
                      "read-back).");
  const std::vector<double> bounds = PrometheusLatencyBounds();
  for (const ObservedSeries& s : series)
    AddPrometheusHistogram(&text, "kdma_perf_latency_seconds", LabelsOf(run, s), s.latency, bounds);
  AddPrometheusFamily(&text, "kdma_perf_running", "gauge",
                      "1 while the run goes on, 0 once it ended.");
  for (const ObservedSeries& s : series)
    AddPrometheusSample(&text, "kdma_perf_running", LabelsOf(run, s), run.running ? "1" : "0");
  if (!run.running) {
    AddPrometheusFamily(&text, "kdma_perf_exit_status", "gauge",
                        "The ended run's exit status: 0 passed, 1 failed, 2 set-up failure.");
    for (const ObservedSeries& s : series)
      AddPrometheusSample(&text, "kdma_perf_exit_status", LabelsOf(run, s),
                          PrometheusNumber(run.status));
  }
  return text;
}
