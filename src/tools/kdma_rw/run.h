// The run driver: one run of the tool, from the command line to the exit
// status.
#ifndef KDMA_CLI_RUN_H
#define KDMA_CLI_RUN_H

#include <cstdint>

#include "core/backend.h"
#include "tools/kdma_rw/console.h"

// Exit statuses.
constexpr int kStatusAllRoundsPassed = 0;
constexpr int kStatusRoundFailed = 1;
constexpr int kStatusSetupFailed = -1;

// The program's entry point: parse, pin, find and open the node, prepare
// the buffer, run the rounds, release, on the card `backend` reaches.
// Starts from default settings on every call. Returns 0, 1 or -1.
int RunMain(int argc, char** argv, const Backend& backend);

// Restricts the process to processor `cpu`; one the system cannot name
// (below 0, 64 and above, or one it does not have) fails with 87.
bool PinToCpu(const Console& console, int32_t cpu);

#endif
