// kdma_perf's commands, one table for dispatch, the program's help and
// the unknown-command line. A new command is an entry here and a file in
// commands/ with its entry point (commands/commands.h).
#ifndef KDMA_PERF_COMMAND_TABLE_H
#define KDMA_PERF_COMMAND_TABLE_H

#include <cstddef>
#include <string>

#include "core/backend.h"

struct PerfCommandInfo {
  const char* name;
  // What the command takes, for the program's help: "NODE", "H2C:C2H".
  const char* operand;
  // One line for the program's help; a throughput command's help begins
  // with it too.
  const char* summary;
  // A test: listed under Tests in the program's help, with its own --help.
  bool test;
  // argv[0] is the command's name; the card is the one `backend` reaches.
  int (*main)(int argc, char** argv, const Backend& backend);
};

extern const PerfCommandInfo kPerfCommands[];
extern const size_t kPerfCommandCount;

// The command of that name, or null.
const PerfCommandInfo* FindPerfCommand(const char* name);

// "sweep, run, memtest and loopback".
std::string PerfCommandList(void);

// The program's help's Tests section: a line per test.
std::string PerfTestsHelp(void);

#endif
