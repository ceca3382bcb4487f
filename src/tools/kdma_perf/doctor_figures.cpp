#include "tools/kdma_perf/doctor_figures.h"

#include <cstdio>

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
