// The figures the doctor's checks judge by, as pure functions: what a PCIe
// link can carry, processor lists as people write them, and the meaning of
// the errors a request may end with.
#ifndef KDMA_PERF_DOCTOR_FIGURES_H
#define KDMA_PERF_DOCTOR_FIGURES_H

#include <cstdint>
#include <string>
#include <vector>

// MB/s (1e6 bytes per second) one lane carries in each direction at `gts`
// GT/s after its encoding: 8b/10b at 2.5 and 5, 128b/130b at 8, 16 and 32,
// 242/256 flits at 64; 0 for a rate no generation has.
double LaneMBps(double gts);
// The link's limit per direction: the lane's times the width.
double LinkLimitMBps(double gts, uint32_t width);

// "8.0 GT/s x4".
std::string LinkText(double gts, uint32_t width);

// The processors a 64-bit mask names, in order.
std::vector<int> CpusOfMask(uint64_t mask);
// "0-3,8" for {0, 1, 2, 3, 8}; "none" for no processor.
std::string CpuListText(const std::vector<int>& cpus);

#endif
