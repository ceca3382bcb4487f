// Running the tool from tests: in-process through RunMain on the simulated
// card, or as a built program in a child process. Both capture exactly what
// a user would see: standard output, standard error and the exit status.
#ifndef KDMA_TESTS_SUPPORT_TOOL_RUN_H
#define KDMA_TESTS_SUPPORT_TOOL_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backends/sim/sim_card.h"
#include "testkit/files.h"

struct ToolRun {
  int status = 0;  // RunMain's return value, or the child's exit status (0-255)
  std::string out;
  std::string err;
};

// Runs `body` with standard output and error captured; status is its value.
ToolRun Captured(const std::function<int()>& body);

// RunMain with argv[0] = "kdma_rw" and `args`, on the card as it is set up
// now (sim::Reset or sim::Configure beforehand).
ToolRun RunTool(const std::vector<std::string>& args);

// Sets the card up from kdma_sim card options (the test fails on a bad
// one), records driver calls, then RunTool.
ToolRun RunSim(const std::vector<std::string>& card_options, const std::vector<std::string>& args);

// How a child is run: it is killed (status 128 + 9, and a note on its
// standard error) if it has not ended within `timeout_seconds`, so that no
// test can hang on it; `signal`, when set, is sent `signal_after_ms` after
// the start; `merge` joins its standard error to its standard output, as
// `> log 2>&1` does.
struct ProgramRun {
  std::string input;  // standard input (empty: nothing)
  int timeout_seconds = 60;
  int signal = 0;
  int signal_after_ms = 0;
  bool merge = false;
};

// A built program in a child process, standard input from `input` (empty:
// /dev/null).
ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& input = "");
ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const ProgramRun& how);

// Paths of the built programs.
std::string KdmaRwPath(void);
std::string KdmaSimPath(void);

// The usage text as the tool prints it for `program`.
std::string UsageText(const std::string& program);

// A fresh empty folder for the calling test, in the process's ScratchDir.
std::string TestDir(void);

// Driver calls of one name, as recorded.
std::vector<sim::Call> CallsNamed(const std::string& name);

// The default card's first interface path.
std::string DevicePath(uint32_t device = 0);

// Puts back what one test may leave changed in the process, so that the
// next starts as if in a process of its own: the default card, the printers
// quiet, the processor affinity the process started with, and no TestDir of
// an earlier run of this test. The test program calls it around each test.
void StartAfresh(void);

#endif
