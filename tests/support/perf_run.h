// Running kdma_perf from tests: in-process through PerfMain on the
// simulated card, or as `kdma_sim [CARD OPTIONS] -- perf ...` in a child
// process (support/child_process.h), for what must end the process (a
// stuck request) or come from outside it (an interrupt).
#ifndef KDMA_TESTS_SUPPORT_PERF_RUN_H
#define KDMA_TESTS_SUPPORT_PERF_RUN_H

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/tool_run.h"

// Sets the card up from kdma_sim card options (the test fails on a bad
// one), then PerfMain with argv[0] = "kdma_perf" and `args`, its standard
// output and error captured.
ToolRun RunPerf(const std::vector<std::string>& card_options, const std::vector<std::string>& args);

std::string KdmaPerfPath(void);

// A JUnit document with what differs from run to run taken out: the
// suite's time, timestamp and hostname as time="T", and its properties.
std::string JunitWithoutRunFacts(const std::string& xml);

// Starts kdma_sim with `card_options`, "--", "perf", then `args`.
Child StartPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args);

// That child run to its end, killed after `timeout_ms` (the test fails then).
ToolRun RunPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args, int timeout_ms = kChildBoundMs);

#endif
