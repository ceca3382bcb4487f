// The figures the doctor's checks judge by, as pure functions: what a PCIe
// link can carry (core/pci_link.h), its text, and processor lists as people
// write them.
#ifndef KDMA_PERF_DOCTOR_FIGURES_H
#define KDMA_PERF_DOCTOR_FIGURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/pci_link.h"  // LaneMBps, LinkLimitMBps

// "8.0 GT/s x4".
std::string LinkText(double gts, uint32_t width);

// The processors a 64-bit mask names, in order.
std::vector<int> CpusOfMask(uint64_t mask);
// "0-3,8" for {0, 1, 2, 3, 8}; "none" for no processor.
std::string CpuListText(const std::vector<int>& cpus);

#endif
