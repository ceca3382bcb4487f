// Running the tool from tests: in-process through RunMain on the simulated
// card, or as a built program in a child process (support/child_process.h).
// Both capture exactly what a user would see: standard output, standard
// error and the exit status.
#ifndef KDMA_TESTS_SUPPORT_TOOL_RUN_H
#define KDMA_TESTS_SUPPORT_TOOL_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backends/sim/sim_card.h"
#include "support/child_process.h"
#include "testkit/files.h"

// Runs `body` with standard output and error captured; status is its value.
ToolRun Captured(const std::function<int()>& body);

// RunMain with argv[0] = "kdma_rw" and `args`, on the card as it is set up
// now (sim::Reset or sim::Configure beforehand).
ToolRun RunTool(const std::vector<std::string>& args);

// Sets the card up from kdma_sim card options (the test fails on a bad
// one), records driver calls, then RunTool.
ToolRun RunSim(const std::vector<std::string>& card_options, const std::vector<std::string>& args);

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
// next starts as if in a process of its own: the default card, the
// processor affinity the process started with, and no TestDir of an
// earlier run of this test. The test program calls it around each test.
void StartAfresh(void);

#endif
