// The per-request model fit: recovery of t0 and B from sweeps made by the
// model itself, exact and with noise, over sizes from 64 B to 64 MiB; a
// sweep with a cliff; the negative t0 of noise; inputs it refuses.
#include "report/model_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr uint64_t k64MiB = 64ull << 20;

// 64 B to 64 MiB, `steps` sizes per doubling.
std::vector<uint64_t> Sizes(int steps) {
  std::vector<uint64_t> sizes;
  for (int i = 0; i <= 20 * steps; i++)
    sizes.push_back((uint64_t)std::llround(64 * std::exp2((double)i / steps)));
  return sizes;
}

// Times from the model, each off by a deterministic factor within
// [1 - noise, 1 + noise].
std::vector<SweepPoint> Sweep(const std::vector<uint64_t>& sizes, double t0, double bandwidth,
                              double noise) {
  std::vector<SweepPoint> points;
  uint32_t state = 12345;
  for (uint64_t size : sizes) {
    state = state * 1664525u + 1013904223u;
    double u = (double)(state >> 8) / 8388608.0 - 1;  // [-1, 1)
    points.push_back({size, (t0 + (double)size / bandwidth) * (1 + noise * u)});
  }
  return points;
}

double Relative(double got, double want) { return std::fabs(got - want) / want; }

TEST(ModelFit, RecoversTheModelFromItsOwnSweeps) {
  // Exact data must come back to rounding; with 0.05% noise on every
  // time, t0 and B within 0.5%. The noisy cases fail a fit that does not
  // weigh by relative error: the 64 MiB points' absolute noise (tens of
  // microseconds) would swamp a t0 of 4 us.
  const struct {
    const char* name;
    double t0, bandwidth;
    int steps;
    double noise, tolerance;
  } cases[] = {
      {"4 us, 1000 MB/s", 4e-6, 1e9, 1, 0, 1e-9},
      {"4 us, 1000 MB/s, 4 steps per doubling", 4e-6, 1e9, 4, 0, 1e-9},
      {"4 us, 1000 MB/s, noisy", 4e-6, 1e9, 1, 5e-4, 5e-3},
      {"4 us, 1000 MB/s, 4 steps, noisy", 4e-6, 1e9, 4, 5e-4, 5e-3},
      {"no t0", 0, 1e9, 1, 0, 1e-9},
      {"no t0, 4 steps", 0, 1e9, 4, 0, 1e-9},
      {"t0 dominates: 60 us, 1e12 B/s", 60e-6, 1e12, 1, 0, 1e-9},
      {"t0 dominates, 4 steps", 60e-6, 1e12, 4, 0, 1e-9},
      {"t0 dominates, noisy", 60e-6, 1e12, 1, 5e-4, 5e-3},
      {"t0 dominates, 4 steps, noisy", 60e-6, 1e12, 4, 5e-4, 5e-3},
  };
  for (const auto& c : cases) {
    ModelFit fit = FitRequestModel(Sweep(Sizes(c.steps), c.t0, c.bandwidth, c.noise));
    ASSERT_TRUE(fit.ok) << c.name << ": " << fit.reason;
    if (c.t0 > 0)
      EXPECT_LE(Relative(fit.model.t0_seconds, c.t0), c.tolerance) << c.name;
    else  // within the tolerance of the smallest time, 64 ns
      EXPECT_LE(fit.model.t0_seconds, c.tolerance * 64e-9) << c.name;
    EXPECT_GE(fit.model.t0_seconds, 0) << c.name;
    EXPECT_LE(Relative(fit.model.bytes_per_second, c.bandwidth), c.tolerance) << c.name;
    EXPECT_LE(fit.max_relative_residual, 2 * c.noise + 1e-9) << c.name;
    EXPECT_NEAR(fit.half_bandwidth_bytes, c.t0 * c.bandwidth, c.t0 * c.bandwidth * 0.01 + 1)
        << c.name;
    EXPECT_NEAR(fit.ninety_percent_bytes, 9 * fit.half_bandwidth_bytes, 1e-6) << c.name;
  }
}

TEST(ModelFit, HalfAndNinetyPercentSizesOfFourMicrosecondsAtAGigabyte) {
  ModelFit fit = FitRequestModel(Sweep(Sizes(1), 4e-6, 1e9, 0));
  ASSERT_TRUE(fit.ok);
  EXPECT_NEAR(fit.half_bandwidth_bytes, 4000, 1e-3);
  EXPECT_NEAR(fit.ninety_percent_bytes, 36000, 1e-2);
  EXPECT_NEAR(ModelMBps(fit.model, 4000), 500, 1e-6);
  EXPECT_NEAR(ModelMBps(fit.model, 36000), 900, 1e-6);
  EXPECT_EQ(ModelMBps(fit.model, 0), 0);
}

TEST(ModelFit, ACliffShowsAsALargeResidual) {
  // Time doubles above 1 MiB: no t0 and B explain both sides.
  std::vector<SweepPoint> points = Sweep(Sizes(1), 4e-6, 1e9, 0);
  for (SweepPoint& p : points)
    if (p.size_bytes > (1u << 20)) p.seconds *= 2;
  ModelFit fit = FitRequestModel(points);
  ASSERT_TRUE(fit.ok) << fit.reason;
  EXPECT_GT(fit.max_relative_residual, 0.2);
  EXPECT_GE(fit.worst_size_bytes, 512u << 10);
}

TEST(ModelFit, NegativeT0IsClampedAndBRefitted) {
  // Sizes from 4 KiB, times 0.1 us short of size / B: the free fit puts
  // t0 at -0.1 us. The model is then the best one through the origin.
  std::vector<SweepPoint> points;
  for (uint64_t size = 4096; size <= k64MiB; size *= 2)
    points.push_back({size, (double)size / 1e9 - 0.1e-6});
  ModelFit fit = FitRequestModel(points);
  ASSERT_TRUE(fit.ok) << fit.reason;
  EXPECT_TRUE(fit.t0_clamped);
  EXPECT_EQ(fit.model.t0_seconds, 0);
  EXPECT_EQ(fit.half_bandwidth_bytes, 0);
  EXPECT_LE(Relative(fit.model.bytes_per_second, 1e9), 0.01);
  EXPECT_GT(fit.max_relative_residual, 0.001);
  EXPECT_LT(fit.max_relative_residual, 0.05);

  ModelFit positive = FitRequestModel(Sweep(Sizes(1), 4e-6, 1e9, 0));
  EXPECT_FALSE(positive.t0_clamped);
}

TEST(ModelFit, DegenerateInputsAreRefused) {
  const double nan = std::nan("");
  const struct {
    const char* name;
    std::vector<SweepPoint> points;
    std::string reason;
  } cases[] = {
      {"no points", {}, "needs points at 2 or more distinct sizes"},
      {"one point", {{4096, 8e-6}}, "needs points at 2 or more distinct sizes"},
      {"one size, three times",
       {{4096, 8e-6}, {4096, 9e-6}, {4096, 7e-6}},
       "needs points at 2 or more distinct sizes"},
      {"zero time", {{64, 0}, {4096, 8e-6}}, "every time must be positive and finite"},
      {"negative time", {{64, 4e-6}, {4096, -8e-6}}, "every time must be positive and finite"},
      {"NaN time", {{64, nan}, {4096, 8e-6}}, "every time must be positive and finite"},
      {"infinite time", {{64, 4e-6}, {4096, HUGE_VAL}}, "every time must be positive and finite"},
      // A byte apart at 1 PiB: a and b of the fit point the same way.
      {"sizes too close together",
       {{1ull << 50, 1.0}, {(1ull << 50) + 1, 1.0}},
       "sizes too close together to separate t0 and B"},
      {"time falls with size",
       {{64, 8e-6}, {4096, 4e-6}},
       "time does not grow with size (fitted slope not positive)"},
      {"time flat in size",
       {{64, 5e-6}, {4096, 5e-6}, {k64MiB, 5e-6}},
       "time does not grow with size (fitted slope not positive)"},
  };
  for (const auto& c : cases) {
    ModelFit fit = FitRequestModel(c.points);
    EXPECT_FALSE(fit.ok) << c.name;
    EXPECT_EQ(fit.reason, c.reason) << c.name;
  }
}

TEST(ModelFit, TwoSizesAreEnough) {
  // Size 0 is a point like any other: it measures t0 alone.
  ModelFit fit = FitRequestModel({{0, 4e-6}, {4000, 8e-6}});
  ASSERT_TRUE(fit.ok) << fit.reason;
  EXPECT_NEAR(fit.model.t0_seconds, 4e-6, 1e-15);
  EXPECT_NEAR(fit.model.bytes_per_second, 1e9, 1);
  EXPECT_LT(fit.max_relative_residual, 1e-9);
}

}  // namespace
