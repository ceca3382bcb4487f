#include "tools/kdma_perf/perf_results.h"

ModelFit FitRows(const std::vector<StepRow>& rows) {
  std::vector<SweepPoint> points;
  for (const StepRow& row : rows)
    if (row.latency.any) points.push_back({row.size, row.latency.mean_us * 1e-6});
  return FitRequestModel(points);
}

ModelFit FitRowsAtDepth(const std::vector<StepRow>& rows, uint32_t depth) {
  std::vector<StepRow> at;
  for (const StepRow& row : rows)
    if (row.iodepth == depth) at.push_back(row);
  if (depth <= 1) return FitRows(at);
  std::vector<SweepPoint> points;
  for (const StepRow& row : at)
    if (row.transfers > 0 && row.seconds > 0)
      points.push_back({row.size, row.seconds / (double)row.transfers});
  return FitRequestModel(points);
}
