// kdma_perf as kdma_sim runs it (kdma_sim ... -- perf ...): the program
// itself where it is built, else one line saying why it is not.
#ifndef KDMA_CLI_SIM_PERF_H
#define KDMA_CLI_SIM_PERF_H

#include "core/backend.h"

int RunPerf(int argc, char** argv, const Backend& backend);

#endif
