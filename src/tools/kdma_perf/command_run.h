// The skeleton every kdma_perf command runs in: the stream of its human
// lines, the device, what the command opens, the guard over its requests,
// its threads, its conclusion, its result files and its status. A command
// gives its steps; the skeleton calls them in order and does the rest the
// same way for all: whatever ends the run (its end, a failure, an
// interrupt during set-up or after, a time limit, a stuck request, a
// standard output that closed), every result file asked for is written
// whole.
#ifndef KDMA_PERF_COMMAND_RUN_H
#define KDMA_PERF_COMMAND_RUN_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/discovery.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/result_files.h"
#include "tools/kdma_perf/common_settings.h"
#include "tools/kdma_perf/run_observer.h"

struct CommandSteps;

// What every command's run holds from its start to its release.
struct CommandRun {
  const Backend* backend = nullptr;  // the way to the card, set by the command
  const CommonSettings* settings = nullptr;
  const char* command_name = "";  // run, sweep, memtest, loopback
  // A result file is standard output: the human lines go to standard error.
  bool documents_on_standard_output = false;
  FILE* human = stdout;  // null with --quiet
  char interface_path[kMaxDevicePath] = "";
  RunGuard* guard = nullptr;  // from the start of the set-up to the end of the run
  std::string error;          // why the run could not start
  // Lines after the set-up failure's (each ending in a line end), what the
  // user might do about it; set by the open step.
  std::string setup_hint;
  // Why the command stopped before its end on its own account (memtest's
  // --max-errors), in a few words as RunEnding says the run's reasons; set
  // by its conclusion, for the log's end.
  std::string stopped;
  int status = 0;
  bool concluded = false;            // under conclude_lock
  bool stuck = false;                // concluded from the guard: the process is ending
  std::atomic<bool> running{false};  // past the set-up: the command's run step is next
  // Interrupted before the first transfer: the run ends there, status 1.
  bool setup_interrupted = false;
  // Standard output could not be written: the run stops as an interrupt
  // stops it, and ends with status 1.
  std::atomic<bool> output_closed{false};
  // A request failed with this error, which says the device is gone (0:
  // none did): the run stops as an interrupt stops it, and fails.
  std::atomic<uint32_t> device_gone{0};
  // A line of the log or the metrics could not be written (the
  // ObserverSink, as a number; 0: none): the run stops so too.
  std::atomic<int> observer_unwritten{0};
  std::mutex conclude_lock;
  const CommandSteps* steps = nullptr;
  void* command = nullptr;
  // When the run started, for the reports' timestamp (seconds since 1970)
  // and elapsed time: the time it took, whatever clock its figures are on
  // (the simulated card's is each thread's own).
  long long started_time = 0;
  std::chrono::steady_clock::time_point started;
  std::vector<std::string> unwritable;  // result paths that failed their check
  RunObserver observer;                 // --log and --metrics
  // Set by a command that looks for the device itself, in place of the
  // skeleton's search, once the log is open (doctor: the search is its
  // first check, and finding none fails that check, not the set-up). It
  // sets interface_path when it found one; false with the cause.
  bool (*find_device)(void* command, CommandRun* run, std::string* cause) = nullptr;
  // Set by a command with lines of its own after a set-up failure or
  // interruption has been said, before the documents (doctor: its tally).
  void (*setup_ended)(void* command, CommandRun* run) = nullptr;
};

// A command's steps, each given the command's own record. A null step is
// nothing.
struct CommandSteps {
  // Before the device is looked for: what must stop the run before it
  // starts (a processor that cannot be taken). False with the cause (no
  // "Error: " and no line end). Every result file is checked after it.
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
  // For the log's start line: the settings as the command's document has
  // them. Null: none.
  ReportJson (*settings_json)(void* command);
  // For the log's end line, once the run concluded: its figures as the
  // command's document has them, without the intervals. Null: none.
  ReportJson (*summary_json)(void* command, CommandRun* run);
  // After the run: whether it made a transfer. One interrupted before it
  // did ends as an interrupt in its set-up. Null: it did.
  bool (*began)(void* command);
};

// Runs the command and returns its status: 0, 1, or 2 for a usage error
// (two result options naming one file) or a set-up failure (said in one
// line, the result documents written all the same). run->backend,
// run->settings and run->documents_on_standard_output are set by the command; whatever went
// to standard output must have got there.
int RunCommand(const CommandSteps& steps, void* command, CommandRun* run);

// Two result options naming one file, or both standard output: said as a
// usage error, and true. RunCommand asks it first; a command outside the
// skeleton asks it before anything runs.
bool RefuseSameResultFile(const CommonSettings& settings);

// The first result file that names a node of the card, in *path, and the
// line that says so (no "Error: ", no line end); false when none does.
bool ResultFileOnCardNode(const Backend& backend, const CommonSettings& settings, std::string* path,
                          std::string* cause);

// The first result file that cannot be written, in *path, and the line
// that says why (no "Error: ", no line end); false when every one can.
bool UnwritableResultFile(const CommonSettings& settings, std::string* path, std::string* cause);

// The end of a command that does not run in the skeleton (a usage error
// or the help: only standard output is checked).
int CheckStandardOutput(int status);

// Flushes the human lines; when standard output can no longer be written,
// the run stops as an interrupt stops it. From any of the run's threads.
void FlushHuman(CommandRun* run);

// A request of the run failed with `error`, which says the device is gone
// (core/device_gone.h): nothing more is asked of it. From any of the run's
// threads; the first error is kept.
void StopAtGoneDevice(CommandRun* run, uint32_t error);

// Opens the card's `node` for a command that positions each request
// itself: its path into `node_path` (kMaxDevicePath characters), then the
// open as a request of the calling thread under the run's guard, on
// `watch` (whose time-out line names a write with `write`): the limit
// bounds it and an interrupt ends it. kNoNode with the set-up's cause in
// *cause and the lines after it in run->setup_hint.
NodeHandle OpenCommandNode(CommandRun* run, RequestWatch* watch, const std::string& node,
                           bool write, char* node_path, std::string* cause);

// Whether the run was cut short, and by what, in a few words ("interrupted",
// "a request ran over the 100 ms limit", ...); empty when it ran to its end.
std::string RunEnding(const CommandRun& run);

// The run's JUnit document: the suite's elapsed time, timestamp, host and
// properties (the command line, the device, then `properties`) from the
// run. A run that did not start has one case, an error holding its set-up
// line (a failure when it was interrupted); a suite is never empty.
std::string RunJunitDocument(const CommandRun& run, const std::string& suite,
                             const std::vector<JunitCase>& cases,
                             const std::vector<std::pair<std::string, std::string>>& properties =
                                 std::vector<std::pair<std::string, std::string>>());

// Seconds since the run started, on the system's steady clock.
double RunSeconds(const CommandRun& run);

#endif
