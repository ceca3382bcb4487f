// A kdma_sim built without kdma_perf (its libraries were not found).
#include <cstdio>

#include "tools/kdma_sim/sim_perf.h"

int RunPerf(int argc, char** argv, const Backend& backend) {
  (void)argc;
  (void)argv;
  (void)backend;
  fprintf(stderr,
          "kdma_sim: kdma_perf is not built here: it needs CLI11 and nlohmann-json (Debian "
          "packages libcli11-dev and nlohmann-json3-dev)\n");
  return 2;
}
