// The sizes of a sweep: whole doublings exact, sizes between them spaced
// geometrically and rounded, increasing without duplicates, bounded by the
// largest.
#include "tools/kdma_perf/sweep_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(SweepSizes, DoublingsAndTheSizesBetweenThem) {
  const struct {
    uint64_t min, max;
    uint32_t steps;
    std::vector<uint64_t> want;
  } cases[] = {
      {64, 1024, 1, {64, 128, 256, 512, 1024}},
      {64, 512, 3, {64, 81, 102, 128, 161, 203, 256, 323, 406, 512}},
      {64, 256, 2, {64, 91, 128, 181, 256}},
      // The largest bounds the sizes; it is not a size of its own.
      {100, 1000, 1, {100, 200, 400, 800}},
      {64, 127, 1, {64}},
      {64, 64, 4, {64}},
      // Rounded onto the same byte count, a size is made once.
      {1, 4, 4, {1, 2, 3, 4}},
      {1, 2, 64, {1, 2}},
      // Up to the largest transfer there is.
      {1u << 31, 4294967295u, 1, {1u << 31}},
      {3u << 30, 4294967295u, 2, {3u << 30}},
      {1, 4294967295u, 1, {}},  // checked by its length below
      // Nothing to sweep.
      {0, 64, 1, {}},
      {64, 32, 1, {}},
      {64, 128, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> sizes = SweepSizes(c.min, c.max, c.steps);
    if (c.min == 1 && c.max == 4294967295u) {
      ASSERT_EQ(sizes.size(), 32u);
      EXPECT_EQ(sizes.back(), 1u << 31);
      continue;
    }
    EXPECT_EQ(sizes, c.want) << c.min << " to " << c.max << ", " << c.steps;
  }
}

TEST(SweepSizes, ManyStepsStayIncreasingAndWithinBounds) {
  for (uint32_t steps : {5u, 7u, 16u, 64u}) {
    std::vector<uint64_t> sizes = SweepSizes(3, 4294967295u, steps);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), 3u);
    for (size_t i = 1; i < sizes.size(); i++) ASSERT_GT(sizes[i], sizes[i - 1]) << steps;
    EXPECT_LE(sizes.back(), 4294967295u);
    // Every whole doubling of the smallest is among them.
    for (uint64_t d = 3; d <= 4294967295u; d *= 2)
      EXPECT_TRUE(std::find(sizes.begin(), sizes.end(), d) != sizes.end()) << d;
  }
}

}  // namespace
