#include "tools/kdma_perf/sweep_sizes.h"

#include <cmath>

std::vector<uint64_t> SweepSizes(uint64_t min, uint64_t max, uint32_t steps) {
  std::vector<uint64_t> sizes;
  if (min == 0 || steps == 0 || min > max) return sizes;
  for (uint64_t j = 0;; j++) {
    // Whole doublings are exact: exp2 of a whole number is a power of two.
    double exact = (double)min * std::exp2((double)j / steps);
    if (!(exact < (double)max + 1)) break;
    uint64_t size = (uint64_t)std::llround(exact);
    if (size > max) break;
    // Small sizes with many steps round onto the same byte count.
    if (sizes.empty() || size > sizes.back()) sizes.push_back(size);
  }
  return sizes;
}
