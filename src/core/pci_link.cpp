#include "core/pci_link.h"

double LaneMBps(double gts) {
  struct Generation {
    double gts;
    double mbps;
  };
  // The payload rate of a lane after its line code: 8b/10b keeps 8 bits of
  // 10, 128b/130b 128 of 130, and the 64 GT/s flit mode 242 bytes of 256.
  static const Generation kGenerations[] = {
      {2.5, 250.0},
      {5.0, 500.0},
      {8.0, 8000.0 * 128 / 130 / 8},
      {16.0, 16000.0 * 128 / 130 / 8},
      {32.0, 32000.0 * 128 / 130 / 8},
      {64.0, 64000.0 * 242 / 256 / 8},
  };
  for (const Generation& g : kGenerations)
    if (gts > g.gts - 0.01 && gts < g.gts + 0.01) return g.mbps;
  return 0;
}

double LinkLimitMBps(double gts, uint32_t width) { return LaneMBps(gts) * width; }
