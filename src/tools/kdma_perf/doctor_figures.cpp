/*
 * Works out the bandwidth limit of a PCIe link from its transfer rate and width, and turns a CPU
 * mask into a list and a list into short text. The functions keep no state.
 */
#include "tools/kdma_perf/doctor_figures.h"

#include <cstdio>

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
  // The tolerance absorbs rounding in the reported rate. An unlisted rate gives 0, and so a link
  // limit of 0; 8.0 gives about 984.6, or 7877 for x8.
  for (const Generation& g : kGenerations)
    if (gts > g.gts - 0.01 && gts < g.gts + 0.01) return g.mbps;
  return 0;
}

double LinkLimitMBps(double gts, uint32_t width) { return LaneMBps(gts) * width; }

std::string LinkText(double gts, uint32_t width) {
  char text[48];
  snprintf(text, sizeof text, "%.1f GT/s x%u", gts, width);
  return text;
}

std::vector<int> CpusOfMask(uint64_t mask) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < 64; cpu++)
    if (mask & (1ull << cpu)) cpus.push_back(cpu);
  return cpus;
}

std::string CpuListText(const std::vector<int>& cpus) {
  if (cpus.empty()) return "none";
  std::string text;
  for (size_t i = 0; i < cpus.size();) {
    // Stretches j to the end of a run of consecutive numbers, so the list has to ascend, as
    // CpusOfMask returns it: mask 0x27 is 0, 1, 2, 5 and prints 0-2,5.
    size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) j++;
    if (!text.empty()) text += ",";
    text += std::to_string(cpus[i]);
    if (j > i) text += "-" + std::to_string(cpus[j]);
    i = j + 1;
  }
  return text;
}
