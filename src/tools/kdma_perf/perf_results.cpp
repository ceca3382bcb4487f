/*
 * Fits the request model to points of size and mean seconds (mean_us times 1e-6).
 */
#include "tools/kdma_perf/perf_results.h"

ModelFit FitRows(const std::vector<StepRow>& rows) {
  std::vector<SweepPoint> points;
  for (const StepRow& row : rows)
    if (row.latency.any) points.push_back({row.size, row.latency.mean_us * 1e-6});
  return FitRequestModel(points);
}
