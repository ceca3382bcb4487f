// The skeleton every kdma_perf command runs in: the stream of its human
// lines, the device, what the command opens, the guard over its requests,
// its threads, its conclusion, its result files and its status. A command
// gives its steps; the skeleton calls them in order and does the rest the
// same way for all.
#ifndef KDMA_PERF_COMMAND_RUN_H
#define KDMA_PERF_COMMAND_RUN_H

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/discovery.h"
#include "core/watchdog.h"
#include "report/result_files.h"
#include "tools/kdma_perf/common_settings.h"

struct CommandSteps;

// What every command's run holds from its start to its release.
struct CommandRun {
  const Backend* backend = nullptr;  // the way to the card, set by the command
  const CommonSettings* settings = nullptr;
  // A result file is standard output: the human lines go to standard error.
  bool documents_on_standard_output = false;
  FILE* human = stdout;  // null with --quiet
  char interface_path[kMaxDevicePath] = "";
  RunGuard* guard = nullptr;  // from the open step to the end of the run
  std::string error;          // why the run could not start
  int status = 0;
  bool concluded = false;  // under conclude_lock
  std::mutex conclude_lock;
  const CommandSteps* steps = nullptr;
  void* command = nullptr;
};

// A command's steps, each given the command's own record. A null step is
// nothing.
struct CommandSteps {
  // Before the device is looked for: what must stop the run before it
  // starts (a result file that cannot be opened, a processor that cannot
  // be taken). False with the cause (no "Error: " and no line end).
  bool (*prepare)(void* command, CommandRun* run, std::string* cause);
  // With the device found: its nodes opened, its buffers allocated, its
  // threads started if they must be before the guard. False with the cause.
  bool (*open)(void* command, CommandRun* run, std::string* cause);
  // Under the guard: the lines before the first request.
  void (*head)(void* command, CommandRun* run);
  // The command's threads, started (or let go) and joined.
  void (*run)(void* command, CommandRun* run);
  // The lines after the run and its status: at the end of the run, or from
  // the guard while a request is stuck in the driver (`stuck`), once.
  int (*conclude)(void* command, CommandRun* run, bool stuck);
  // The result documents as the run stands, after a set-up failure too;
  // a document with an empty path is not asked for.
  std::vector<ResultDocument> (*documents)(void* command, CommandRun* run);
  // Releases what the other steps acquired; called whatever happened.
  void (*close)(void* command);
};

// Runs the command and returns its status: 0, 1, or 2 for a set-up
// failure (said in one line, the result documents written all the same).
// run->backend, run->settings and run->documents_on_standard_output are set by the
// command; whatever went to standard output must have got there.
int RunCommand(const CommandSteps& steps, void* command, CommandRun* run);

// The end of a command that does not run in the skeleton (a usage error
// or the help: only standard output is checked).
int CheckStandardOutput(int status);

#endif
