// The run driver: one run of the tool, from the command line to the exit
// status.
#ifndef KDMA_CLI_RUN_H
#define KDMA_CLI_RUN_H

#include <cstdint>

// Exit statuses.
constexpr int kStatusAllRoundsPassed = 0;
constexpr int kStatusRoundFailed = 1;
constexpr int kStatusSetupFailed = -1;

// The program's entry point: parse, pin, find and open the node, prepare
// the buffer, run the rounds, release. Starts from default settings on every
// call. Returns 0, 1 or -1.
int RunMain(int argc, char** argv);

// Restricts the process to processor `cpu` (its bit is cpu mod 64).
bool PinToCpu(int32_t cpu);

#endif
