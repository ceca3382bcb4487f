// The per-request model of a size sweep: one transfer of `size` bytes
// takes t = t0 + size / B, t0 the fixed cost of a request (system call,
// descriptor set-up, interrupt) and B the bandwidth that large transfers
// approach. The fit weighs every point by its relative error, so that the
// small sizes, where t0 shows, count as much as the large ones.
#ifndef KDMA_REPORT_MODEL_FIT_H
#define KDMA_REPORT_MODEL_FIT_H

#include <cstdint>
#include <vector>

struct RequestModel {
  double t0_seconds = 0;
  double bytes_per_second = 0;
};

// One size of the sweep and the mean time of one transfer of that size.
struct SweepPoint {
  uint64_t size_bytes = 0;
  double seconds = 0;
};

struct ModelFit {
  bool ok = false;
  const char* reason = "";  // why not: a fixed text
  RequestModel model;
  // The unconstrained fit put t0 below 0, which no request can take: the
  // model is then the best one with t0 = 0.
  bool t0_clamped = false;
  double half_bandwidth_bytes = 0;   // t0 * B: transfers of this size get B / 2
  double ninety_percent_bytes = 0;   // 9 * t0 * B: they get 0.9 B
  double max_relative_residual = 0;  // max over the points of |t - model| / t
  uint64_t worst_size_bytes = 0;     // the point where it is largest
};

// Minimises the sum of ((t_i - t0 - size_i / B) / t_i)^2 over the points.
// Refused (ok false, with the reason): fewer than 2 distinct sizes, a time
// that is not positive and finite, or times that do not grow with size.
ModelFit FitRequestModel(const std::vector<SweepPoint>& points);

// The model's time for one transfer, and its throughput in MB/s (1e6
// bytes per second); throughput 0 for size 0.
double ModelSeconds(const RequestModel& model, double size_bytes);
double ModelMBps(const RequestModel& model, double size_bytes);

#endif
