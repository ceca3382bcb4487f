// What a PCIe link carries in each direction: the lane's rate after its
// line code, times the width. The doctor judges throughput by it, and the
// simulated card holds its channels to it.
#ifndef KDMA_CORE_PCI_LINK_H
#define KDMA_CORE_PCI_LINK_H

#include <cstdint>

// MB/s (1e6 bytes per second) one lane carries in each direction at `gts`
// GT/s after its encoding: 8b/10b at 2.5 and 5, 128b/130b at 8, 16 and 32,
// 242/256 flits at 64; 0 for a rate no generation has.
double LaneMBps(double gts);
// The link's limit per direction: the lane's times the width.
double LinkLimitMBps(double gts, uint32_t width);

#endif
