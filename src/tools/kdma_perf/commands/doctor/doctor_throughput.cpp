// The throughput check: a short sweep on the first working channel of
// each direction, its fitted model's bandwidth against the link's limit.
#include <cmath>
#include <string>
#include <vector>

#include "report/model_fit.h"
#include "report/units.h"
#include "tools/kdma_perf/commands/doctor/doctor.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/sweep_sizes.h"

namespace {

// The sweep: enough sizes to fit t0 and B, short enough for a minute's check.
constexpr uint64_t kSweepMin = 64;
constexpr uint64_t kSweepMax = 4ull << 20;
constexpr double kSweepSecondsPerSize = 0.05;
constexpr uint64_t kSweepWarmup = 2;
// Below this share of its link's limit, a channel wastes the link.
constexpr double kLowShare = 0.5;

void ObserveSweep(Doctor* d, const std::string& node, const PerfJob& job) {
  ObservedFigures figures;
  LatencyHistogram latency;
  for (const StepRow& row : job.rows) {
    figures.bytes += row.bytes;
    figures.transfers += row.transfers;
    figures.failed += row.failed + row.warmup_failed;
    figures.mismatches += row.mismatched;
    figures.bytes_per_second = row.mb_per_s * 1e6;
  }
  ObserveChannel(d, node, figures, latency);
}

// A sweep on `node`, its model's B against the link's limit; the
// direction's part of the check's message, its advice, and its verdict.
Verdict SweepDirection(Doctor* d, const std::string& node, bool write, std::string* part,
                       std::string* advice, ReportJson* figures) {
  RunGuard* guard = d->run->guard;
  PerfJob job;
  JobTarget target;
  target.node = node;
  target.direction = write ? kDirectionWrite : kDirectionRead;
  target.buffer_size = kSweepMax;
  std::string error;
  Verdict verdict = Verdict::kPass;
  if (!OpenJob(&job, *d->backend, d->search.interface_path, target, &error)) {
    *part = node + ": " + error;
    *advice = "the channel opened for its probe but not for the sweep: read the system log";
    CloseJob(&job);
    return Verdict::kFail;
  }
  std::vector<StepPlan> plans;
  for (uint64_t size : SweepSizes(kSweepMin, kSweepMax, 1)) {
    StepPlan plan;
    plan.size = (uint32_t)size;
    plan.warmup = kSweepWarmup;
    plan.ticks = (int64_t)std::llround(kSweepSecondsPerSize * (double)job.frequency);
    plans.push_back(plan);
  }
  RunJob(&job, plans, guard, JobEvents());
  CloseJob(&job);
  ObserveSweep(d, node, job);
  if (guard->timed_out.load() && !Interrupted(*d)) {
    guard->timed_out.store(false);
    guard->stop.store(false);
    *part =
        Formatted("%s: a request did not complete within %d ms", node.c_str(), guard->timeout_ms);
    *advice = Formatted(
        "a request of the sweep hung where the probe did not: run kdma_perf sweep %s to see "
        "at which size, and read the system log",
        node.c_str());
    return Verdict::kFail;
  }
  uint64_t failed = 0;
  for (const StepRow& row : job.rows) failed += row.failed + row.warmup_failed;
  (*figures)["node"] = node;
  (*figures)["failed_transfers"] = failed;
  if (failed > 0) {
    *part = Formatted("%s: %llu transfers failed", node.c_str(), (unsigned long long)failed);
    *advice = Formatted("run kdma_perf sweep %s for the failures' lines", node.c_str());
    return Verdict::kFail;
  }
  ModelFit fit = FitRows(job.rows);
  if (!fit.ok) {
    *part = node + ": no model fits the sweep: " + fit.reason;
    *advice = Formatted(
        "run kdma_perf sweep %s --time 1 for the whole curve: times that do not grow with "
        "the size point at a driver that completes before the data moved",
        node.c_str());
    return Verdict::kWarn;
  }
  double mbps = fit.model.bytes_per_second / 1e6;
  (*figures)["t0_us"] = fit.model.t0_seconds * 1e6;
  (*figures)["mb_per_s"] = mbps;
  (*figures)["half_bandwidth_bytes"] = fit.half_bandwidth_bytes;
  *part = Formatted("%s t0 %.1f us, B %.1f MB/s", node.c_str(), fit.model.t0_seconds * 1e6, mbps);
  if (d->link_limit_mbps > 0) {
    double share = mbps / d->link_limit_mbps;
    (*figures)["link_share"] = share;
    *part += Formatted(", %.0f%% of the link's %.1f MB/s", share * 100, d->link_limit_mbps);
    if (share < kLowShare) {
      verdict = Verdict::kWarn;
      *part += "; transfers below " + FormatByteSize((uint64_t)fit.half_bandwidth_bytes) +
               " get less than half of B";
      *advice =
          "look at the link line first; then the card's DMA engine (its clock, its descriptor "
          "fetches) and the host (the IOMMU, a far NUMA node); kdma_perf sweep on the channel "
          "gives the whole curve";
    }
  } else {
    *part += "; the link's limit is not known";
  }
  return verdict;
}

}  // namespace

void CheckThroughput(Doctor* d) {
  Begin(d, "throughput");
  if (d->working_h2c.empty() && d->working_c2h.empty()) {
    Add(d, Make("throughput", Verdict::kSkip, "no channel moved its probe"));
    return;
  }
  Check c = Make("throughput", Verdict::kPass, "");
  const int64_t start = ReadCounter(*d->backend);
  for (int write = 1; write >= 0; write--) {
    const std::string& node = write ? d->working_h2c : d->working_c2h;
    if (node.empty() || Stopped(*d)) continue;
    std::string part, advice;
    ReportJson figures = ReportJson::object();
    Verdict v = SweepDirection(d, node, write != 0, &part, &advice, &figures);
    if (v == Verdict::kFail || (v == Verdict::kWarn && c.verdict == Verdict::kPass)) c.verdict = v;
    c.message += (c.message.empty() ? "" : "; ") + part;
    if (!advice.empty() && c.advice.find(advice) == std::string::npos)
      c.advice += (c.advice.empty() ? "" : "; ") + advice;
    c.figures[write ? "h2c" : "c2h"] = figures;
  }
  c.seconds = (double)(ReadCounter(*d->backend) - start) / (double)CounterFrequency(*d->backend);
  if (!Stopped(*d)) Add(d, c);
}
