#include "report/model_fit.h"

#include <algorithm>
#include <cmath>

namespace {

ModelFit Refused(const char* reason) {
  ModelFit fit;
  fit.reason = reason;
  return fit;
}

}  // namespace

ModelFit FitRequestModel(const std::vector<SweepPoint>& points) {
  bool two_sizes = false;
  for (const SweepPoint& p : points) {
    if (!(p.seconds > 0) || !std::isfinite(p.seconds))
      return Refused("every time must be positive and finite");
    if (p.size_bytes != points[0].size_bytes) two_sizes = true;
  }
  if (!two_sizes) return Refused("needs points at 2 or more distinct sizes");

  // Divided by t_i, each point asks 1 = t0 * a_i + x * b_i with a_i = 1 / t_i,
  // b_i = size_i / t_i and x = 1 / B: plain least squares on these rows is
  // the relative-error fit. Solved by orthogonalising b against a rather
  // than by the normal equations, whose matrix would square a condition
  // number that sizes from 64 B to 64 MiB already make large.
  double sum_aa = 0, sum_a = 0, sum_bb = 0, sum_b = 0;
  for (const SweepPoint& p : points) {
    double a = 1 / p.seconds, b = (double)p.size_bytes / p.seconds;
    sum_aa += a * a;
    sum_a += a;
    sum_bb += b * b;
    sum_b += b;
  }
  double norm_a = std::sqrt(sum_aa);
  double along_a = 0;  // b's component along a / |a|
  for (const SweepPoint& p : points)
    along_a += (1 / p.seconds / norm_a) * ((double)p.size_bytes / p.seconds);
  double sum_rr = 0, sum_r = 0;  // b less that component: the part a cannot explain
  for (const SweepPoint& p : points) {
    double r = (double)p.size_bytes / p.seconds - along_a * (1 / p.seconds / norm_a);
    sum_rr += r * r;
    sum_r += r;
  }
  if (!(sum_rr > sum_bb * 1e-24)) return Refused("sizes too close together to separate t0 and B");

  double x = sum_r / sum_rr;
  double t0 = (sum_a / norm_a - along_a * x) / norm_a;
  // A slope whose share of every point's time is below rounding noise is
  // no slope: times flat in size would otherwise give any B at all.
  double largest_share = 0;
  for (const SweepPoint& p : points)
    largest_share = std::max(largest_share, x * (double)p.size_bytes / p.seconds);
  if (!(x > 0) || !(largest_share > 1e-9))
    return Refused("time does not grow with size (fitted slope not positive)");

  ModelFit fit;
  if (t0 < 0) {
    // The constrained optimum lies on t0 = 0: the best slope alone.
    t0 = 0;
    x = sum_b / sum_bb;
    fit.t0_clamped = true;
  }
  double bandwidth = 1 / x;
  if (!std::isfinite(bandwidth)) return Refused("fitted bandwidth out of range");

  fit.ok = true;
  fit.model.t0_seconds = t0;
  fit.model.bytes_per_second = bandwidth;
  fit.half_bandwidth_bytes = t0 * bandwidth;
  fit.ninety_percent_bytes = 9 * t0 * bandwidth;
  for (const SweepPoint& p : points) {
    double residual =
        std::fabs(p.seconds - ModelSeconds(fit.model, (double)p.size_bytes)) / p.seconds;
    if (residual > fit.max_relative_residual) {
      fit.max_relative_residual = residual;
      fit.worst_size_bytes = p.size_bytes;
    }
  }
  return fit;
}

double ModelSeconds(const RequestModel& model, double size_bytes) {
  return model.t0_seconds + size_bytes / model.bytes_per_second;
}

double ModelMBps(const RequestModel& model, double size_bytes) {
  if (!(size_bytes > 0)) return 0;
  double seconds = ModelSeconds(model, size_bytes);
  return seconds > 0 ? size_bytes / seconds / 1e6 : 0;
}
