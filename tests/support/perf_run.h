// Running kdma_perf from tests: in-process through PerfMain on the
// simulated card, or as `kdma_sim [CARD OPTIONS] -- perf ...` in a child
// process whose every wait is bounded, for what must end the process
// (a stuck request) or come from outside it (an interrupt).
#ifndef KDMA_TESTS_SUPPORT_PERF_RUN_H
#define KDMA_TESTS_SUPPORT_PERF_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/tool_run.h"

// Sets the card up from kdma_sim card options (the test fails on a bad
// one), then PerfMain with argv[0] = "kdma_perf" and `args`, its standard
// output and error captured.
ToolRun RunPerf(const std::vector<std::string>& card_options, const std::vector<std::string>& args);

std::string KdmaPerfPath(void);

// A running `kdma_sim CARD -- perf ARGS` (or any program) with its
// standard output and error on pipes, read as they come.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string out;
  std::string err;
  int status = -1;  // exit status once it ended; 128 + signal when killed
};

// Starts kdma_sim with `card_options`, "--", "perf", then `args`.
Child StartPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args);
Child StartChild(const std::string& path, const std::vector<std::string>& args);

// Reads what the child prints until `done` holds or `timeout_ms` passed;
// true when it holds. `done` sees the child.
bool WaitFor(Child* child, bool (*done)(const Child& child, const void* context),
             const void* context, int timeout_ms);
// Until standard output holds `text`.
bool WaitForOutput(Child* child, const std::string& text, int timeout_ms);

// Reads to the end and waits for the child to end; after `timeout_ms` it
// is killed (SIGKILL) and false returned. child->status is set either way.
bool FinishChild(Child* child, int timeout_ms);

// A child run to its end, killed after `timeout_ms` (the test fails then).
ToolRun RunPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args, int timeout_ms = 60000);

// Lines of `text` that contain `part`.
size_t CountLinesWith(const std::string& text, const std::string& part);

#endif
