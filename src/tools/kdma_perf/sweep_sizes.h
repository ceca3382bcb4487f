// The sizes of a sweep: doubling from the smallest, `steps` sizes per
// doubling spaced geometrically (min * 2^(j / steps), rounded to whole
// bytes), up to the largest; increasing, without duplicates.
#ifndef KDMA_PERF_SWEEP_SIZES_H
#define KDMA_PERF_SWEEP_SIZES_H

#include <cstdint>
#include <vector>

// Empty when min is 0, steps is 0 or min is above max.
std::vector<uint64_t> SweepSizes(uint64_t min, uint64_t max, uint32_t steps);

#endif
