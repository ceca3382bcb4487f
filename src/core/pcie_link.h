// What a PCIe link carries: the doctor judges a card's throughput by it,
// and the simulated card moves bytes at it when its options give a request
// no time of its own.
#ifndef KDMA_CORE_PCIE_LINK_H
#define KDMA_CORE_PCIE_LINK_H

#include <cstdint>

// MB/s (1e6 bytes per second) one lane carries in each direction at `gts`
// GT/s after its encoding: 8b/10b at 2.5 and 5, 128b/130b at 8, 16 and 32,
// 242/256 flits at 64; 0 for a rate no generation has.
double LaneMBps(double gts);
// The link's limit per direction: the lane's times the width.
double LinkLimitMBps(double gts, uint32_t width);

#endif
