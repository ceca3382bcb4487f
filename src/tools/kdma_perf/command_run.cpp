#include "tools/kdma_perf/command_run.h"

#include <chrono>
#include <ctime>

#include "sys/sys.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_guard.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

constexpr char kObserverWriteFailed[] = "Error: could not write %s\n";

// The result options in the order their documents are checked and named.
struct ResultOption {
  const char* name;
  const std::string* path;
};

std::vector<ResultOption> ResultOptions(const CommonSettings& s) {
  return {{"--json", &s.json},      {"--csv", &s.csv},
          {"--plot", &s.plot},      {"--interval-csv", &s.interval_csv},
          {"--junit", &s.junit},    {"--log", &s.log},
          {"--metrics", &s.metrics}};
}

// Two options naming one file would leave a document that is neither.
bool RefuseSameFile(const CommonSettings& s) {
  std::vector<ResultOption> options = ResultOptions(s);
  for (size_t i = 0; i < options.size(); i++) {
    for (size_t j = i + 1; j < options.size(); j++) {
      const std::string& a = *options[i].path;
      const std::string& b = *options[j].path;
      if (a.empty() || b.empty() || !SameResultFile(a, b)) continue;
      UsageError(a == "-"
                     ? Formatted(kPerfSameStandardOutput, options[i].name, options[j].name)
                     : Formatted(kPerfSameResultFile, options[i].name, options[j].name, b.c_str()));
      return true;
    }
  }
  return false;
}

// Without the documents a path failed its check for: it is said once.
std::vector<ResultDocument> Writable(const CommandRun& run, std::vector<ResultDocument> documents) {
  std::vector<ResultDocument> kept;
  for (ResultDocument& document : documents) {
    bool refused = false;
    for (const std::string& path : run.unwritable) refused = refused || path == document.path;
    if (!refused) kept.push_back(std::move(document));
  }
  return kept;
}

// The JSON document carries the run's status, and a document that cannot
// be written makes that status 1: the JSON goes last, made again once
// another document has failed, so that it never says a run passed that
// ended with status 1.
bool WriteDocuments(CommandRun* run) {
  if (!run->steps->documents) return true;
  const std::string& json = run->settings->json;
  std::vector<ResultDocument> others, last;
  for (ResultDocument& document : Writable(*run, run->steps->documents(run->command, run)))
    (!json.empty() && document.path == json ? last : others).push_back(std::move(document));
  bool written = others.empty() || WriteResults(run->human, others, run->guard);
  if (!written && !last.empty() && run->status == kPerfStatusPassed) {
    run->status = kPerfStatusFailed;
    last.clear();
    for (ResultDocument& document : run->steps->documents(run->command, run))
      if (document.path == json) last.push_back(std::move(document));
  }
  return (last.empty() || WriteResults(run->human, last, run->guard)) && written;
}

// ---- What the observer is handed -------------------------------------------------

// An interrupt ends the wait for the log's reader.
bool RunStopped(void* context) { return StopRequested(((CommandRun*)context)->guard); }

// Under the observer's lock: a line or a state that could not be written
// stops the run as a closed standard output does.
void ObserverUnwritten(void* context, ObserverSink unwritten) {
  CommandRun* run = (CommandRun*)context;
  int expected = 0;
  if (!run->observer_unwritten.compare_exchange_strong(expected, (int)unwritten)) return;
  if (run->guard) run->guard->stop.store(true);
}

// After the result files' checks: the log opened. False with the cause,
// or with none when an interrupt ended the wait for a named pipe's reader.
// The log or the metrics at `refused`, a path that failed its check, are
// not asked for.
bool OpenRunObserver(CommandRun* run, std::string* cause, const std::string& refused = "") {
  const CommonSettings& s = *run->settings;
  ObserverOpening opening;
  opening.log = s.log == refused ? "" : s.log;
  opening.fsync = s.fsync;
  opening.metrics = s.metrics == refused ? "" : s.metrics;
  opening.human = run->human;
  opening.started = run->started;
  opening.stopped = RunStopped;
  opening.stop = ObserverUnwritten;
  opening.context = run;
  return OpenObserver(&run->observer, opening, cause);
}

// The fields every command's document starts with, then the command's
// settings, taken before the observer's lock: a command may take its own
// lock for them.
ObservedRun ObservedRunOf(CommandRun* run) {
  ObservedRun observed;
  observed.command = run->command_name;
  observed.device = run->interface_path;
  observed.fields = DocumentFields(DocumentRunOf(*run, run->command_name));
  const CommandSteps* steps = run->steps;
  observed.fields["settings"] =
      steps && steps->settings_json ? steps->settings_json(run->command) : ReportJson();
  return observed;
}

// The start line and the first metrics; once.
void ObserveRunStart(CommandRun* run) {
  if (!Observed(run->observer)) return;
  ObserveStart(&run->observer, ObservedRunOf(run));
}

// The end line (the status, how the run ended and the summary) and the
// final metrics; the start first if it was not written. Once.
void ObserveRunEnd(CommandRun* run) {
  if (!Observed(run->observer)) return;
  // The summary takes the command's own locks: before the observer's.
  ObservedEnd end;
  end.status = run->status;
  const std::string ending = RunEnding(*run);
  end.ending = ending.empty() ? run->stopped : ending;
  end.error = run->error;
  const CommandSteps* steps = run->steps;
  if (steps && steps->summary_json && run->concluded)
    end.summary = steps->summary_json(run->command, run);
  ObserveEnd(&run->observer, ObservedRunOf(run), end);
}

bool StandardOutputFailed(void) { return fflush(stdout) != 0 || ferror(stdout); }

// `hint`: a line after the cause's, what the user might do about it.
int SetUpFailed(CommandRun* run, const std::string& cause, const char* hint = nullptr) {
  PrintError(run->human, kPerfSetupError, cause.c_str());
  if (hint) PrintError(run->human, "%s", hint);
  run->error = cause;
  run->status = kPerfStatusSetup;
  if (run->setup_ended) run->setup_ended(run->command, run);
  WriteDocuments(run);
  ObserveRunEnd(run);
  return kPerfStatusSetup;
}

// An interrupt before the first transfer: nothing was measured, and the
// documents say why.
int SetUpInterrupted(CommandRun* run) {
  PrintError(run->human, "%s", kPerfSetupInterrupted);
  run->error = kPerfSetupInterruptedCause;
  run->setup_interrupted = true;
  run->status = kPerfStatusFailed;
  if (run->setup_ended) run->setup_ended(run->command, run);
  WriteDocuments(run);
  ObserveRunEnd(run);
  return kPerfStatusFailed;
}

// The conclusion, the status and the files, once: at the end of the run,
// or from the guard while a request is stuck (the process ends then).
int Finish(CommandRun* run, bool stuck) {
  std::lock_guard<std::mutex> held(run->conclude_lock);
  if (run->concluded) return run->status;
  run->concluded = true;
  run->stuck = stuck;
  run->status = run->steps->conclude(run->command, run, stuck);
  if (run->human) fflush(run->human);
  if (run->output_closed.load() || StandardOutputFailed()) run->status = kPerfStatusFailed;
  // Before the documents, which carry the status.
  const std::string unwritten = ObserverFailure(&run->observer);
  if (!unwritten.empty()) {
    PrintError(run->human, kObserverWriteFailed, unwritten.c_str());
    run->status = kPerfStatusFailed;
  }
  if (!WriteDocuments(run)) run->status = kPerfStatusFailed;
  // The log's end and the final metrics, with the status as it ends.
  ObserveRunEnd(run);
  if (run->human) fflush(run->human);
  return run->status;
}

// The guard's report of a request stuck in the driver: all of it reaches
// its streams before the process ends.
void ReportStuck(void* context) {
  CommandRun* run = (CommandRun*)context;
  if (!run->running) {
    // Stuck in the set-up (an open): nothing ran, and the documents say why.
    std::lock_guard<std::mutex> held(run->conclude_lock);
    run->error = kPerfSetupStuckCause;
    run->status = kPerfStatusFailed;
    WriteDocuments(run);
    ObserveRunEnd(run);
    if (run->human) fflush(run->human);
  } else {
    Finish(run, true);
  }
  fflush(stdout);
  fflush(stderr);
}

bool Stopped(const CommandRun& run) { return StopRequested(run.guard); }

int Execute(const CommandSteps& steps, void* command, CommandRun* run) {
  std::string cause;
  if (steps.prepare && !steps.prepare(command, run, &cause)) return SetUpFailed(run, cause);
  // Every result file is known writable before the card is touched, so
  // that nothing measured is lost for want of a place to put it; one that
  // is a node of the card is not even opened to find out.
  std::string unwritable;
  if (ResultFileOnCardNode(*run->backend, *run->settings, &unwritable, &cause) ||
      UnwritableResultFile(*run->settings, &unwritable, &cause)) {
    run->unwritable.push_back(unwritable);
    // The log and the metrics are documents of the run as the others are:
    // written with its set-up failure, unless theirs is the path refused.
    // A log that cannot be opened either is said after it.
    std::string unopened;
    if (OpenRunObserver(run, &unopened, unwritable) || unopened.empty())
      return SetUpFailed(run, cause);
    return SetUpFailed(run, cause, Formatted(kPerfSetupError, unopened.c_str()).c_str());
  }
  if (!OpenRunObserver(run, &cause))
    return cause.empty() ? SetUpInterrupted(run) : SetUpFailed(run, cause);
  if (Stopped(*run)) return SetUpInterrupted(run);
  std::string hint;
  if (run->find_device) {
    if (!run->find_device(command, run, &cause)) return SetUpFailed(run, cause);
  } else if (!FindPerfDevice(*run->backend, run->settings->device, run->interface_path, &cause,
                             &hint)) {
    return SetUpFailed(run, cause, hint.empty() ? nullptr : hint.c_str());
  }
  if (Stopped(*run)) return SetUpInterrupted(run);
  // An open the interrupt cancelled failed for it: the set-up was
  // interrupted.
  if (steps.open && !steps.open(command, run, &cause))
    return run->guard->interrupted.load()
               ? SetUpInterrupted(run)
               : SetUpFailed(run, cause,
                             run->setup_hint.empty() ? nullptr : run->setup_hint.c_str());
  if (Stopped(*run)) return SetUpInterrupted(run);
  run->running = true;
  ObserveRunStart(run);
  if (steps.head) steps.head(command, run);
  FlushHuman(run);
  if (steps.run) steps.run(command, run);
  // Interrupted between the set-up's last look and the first transfer:
  // nothing was measured, as in the set-up.
  if (run->guard->interrupted.load() && steps.began && !steps.began(command))
    return SetUpInterrupted(run);
  return Finish(run, false);
}

}  // namespace

int RunCommand(const CommandSteps& steps, void* command, CommandRun* run) {
  run->steps = &steps;
  run->command = command;
  run->status = kPerfStatusPassed;
  run->human = run->settings->quiet ? nullptr : run->documents_on_standard_output ? stderr : stdout;
  run->started_time = (long long)time(nullptr);
  run->started = std::chrono::steady_clock::now();
  if (RefuseSameFile(*run->settings) || RefuseFsyncAlone(*run->settings))
    return CheckStandardOutput(kPerfStatusSetup);
  // Guarded from the start: an interrupt during the set-up ends the run
  // with its documents, as one during the transfers does.
  RunGuard guard;
  run->guard = &guard;
  StartGuard(&guard, run->settings->timeout_ms, PerfGuardEvents(ReportStuck, run));
  int status = Execute(steps, command, run);
  StopGuard(&guard);
  run->guard = nullptr;
  CloseObserver(&run->observer);
  if (steps.close) steps.close(command);
  return CheckStandardOutput(status);
}

bool RefuseSameResultFile(const CommonSettings& settings) { return RefuseSameFile(settings); }

bool ResultFileOnCardNode(const Backend& backend, const CommonSettings& settings, std::string* path,
                          std::string* cause) {
  std::vector<std::string> paths;
  for (const ResultOption& option : ResultOptions(settings)) paths.push_back(*option.path);
  std::string node, node_path;
  if (!ResultOnCardNode(backend, paths, path, &node, &node_path)) return false;
  *cause = Formatted(kPerfResultOnNode, path->c_str(), node.c_str(), node_path.c_str());
  return true;
}

bool UnwritableResultFile(const CommonSettings& settings, std::string* path, std::string* cause) {
  for (const ResultOption& option : ResultOptions(settings)) {
    uint32_t error = 0;
    if (option.path->empty() || CanWriteFile(*option.path, &error)) continue;
    *path = *option.path;
    *cause = Formatted(kPerfOutputOpenFailed, path->c_str(), (unsigned long)error,
                       ErrorMeaningNote(error).c_str());
    return true;
  }
  return false;
}

int CheckStandardOutput(int status) {
  if (StandardOutputFailed()) {
    PrintError(nullptr, "%s", kPerfStandardOutputFailed);
    clearerr(stdout);
    if (status != kPerfStatusSetup) status = kPerfStatusFailed;
  }
  return status;
}

void FlushHuman(CommandRun* run) {
  if (!run->human) return;
  if (fflush(run->human) == 0 && !ferror(run->human)) return;
  if (run->human != stdout) return;
  // Nobody reads the lines any more: what was measured is kept, the rest
  // is not run.
  run->output_closed.store(true);
  if (run->guard) run->guard->stop.store(true);
}

void StopAtGoneDevice(CommandRun* run, uint32_t error) {
  uint32_t none = 0;
  run->device_gone.compare_exchange_strong(none, error);
  if (run->guard) run->guard->stop.store(true);
}

NodeHandle OpenCommandNode(CommandRun* run, RequestWatch* watch, const std::string& node,
                           bool write, char* node_path, std::string* cause) {
  const Backend& backend = *run->backend;
  if (!ComposeNodePath(backend, run->interface_path, node.c_str(), node_path)) {
    *cause = Formatted(kPerfNodePathTooLong, node.c_str(), kMaxDevicePath - 1);
    return kNoNode;
  }
  watch->opens = true;
  WatchThisThread(run->guard, watch, backend, write, node_path);
  NodeOpening opening = OpenGuardedNode(backend, node_path, false, watch);
  UnwatchThisThread(run->guard, watch);
  watch->opens = false;
  if (opening.node == kNoNode) {
    *cause = Formatted(kPerfOpenFailed, node_path, (unsigned long)opening.error,
                       ErrorMeaningNote(opening.error).c_str());
    run->setup_hint = OpenFailureHint(backend, run->interface_path, opening.error);
  }
  return opening.node;
}

std::string RunEnding(const CommandRun& run) {
  const RunGuard* guard = run.guard;
  if (run.stuck) return "a request stayed in the driver";
  if (guard && guard->timed_out.load())
    return Formatted("a request ran over the %d ms limit", run.settings->timeout_ms);
  if (guard && guard->interrupted.load()) return "interrupted";
  if (uint32_t gone = run.device_gone.load())
    return Formatted(kPerfDeviceGoneCause, (unsigned long)gone, ErrorMeaningNote(gone).c_str());
  if (run.output_closed.load()) return "standard output closed";
  if (int unwritten = run.observer_unwritten.load())
    return "could not write " +
           (unwritten == (int)ObserverSink::kLog ? run.settings->log : run.settings->metrics);
  return "";
}

double RunSeconds(const CommandRun& run) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
}

std::string RunJunitDocument(const CommandRun& run, const std::string& suite,
                             const std::vector<JunitCase>& cases,
                             const std::vector<std::pair<std::string, std::string>>& properties) {
  JunitSuite document;
  document.name = suite;
  document.seconds = RunSeconds(run);
  document.timestamp = JunitTimestamp(run.started_time);
  char host[256] = "";
  if (!SysHostName(host, sizeof host)) host[0] = '\0';
  document.hostname = host;
  document.properties.push_back({"command_line", run.settings->command_line});
  document.properties.push_back({"device", run.interface_path});
  for (const auto& property : properties) document.properties.push_back(property);
  if (!run.concluded || cases.empty()) {
    // What could not start is one case, so that CI sees a red run, never
    // an empty suite.
    JunitCase c;
    c.name = "set-up";
    c.class_name = suite;
    c.outcome =
        run.setup_interrupted || run.error.empty() ? JunitOutcome::kFailure : JunitOutcome::kError;
    c.message = !run.error.empty() ? run.error : "no test case ran";
    if (!run.error.empty() && !run.setup_interrupted) c.details = "Error: " + run.error + "\n";
    document.cases.push_back(c);
  } else {
    document.cases = cases;
    // A run that failed by what none of its cases holds (its log could not
    // be written, say, before any case was reached) is a case of its own:
    // a suite of passed and skipped cases must not pass a failed run.
    bool failed = false;
    for (const JunitCase& c : cases)
      failed |= c.outcome == JunitOutcome::kFailure || c.outcome == JunitOutcome::kError;
    if (!failed && run.status != kPerfStatusPassed) {
      JunitCase c;
      c.name = "run";
      c.class_name = suite;
      c.outcome = JunitOutcome::kFailure;
      const std::string ending = RunEnding(run);
      c.message = !ending.empty() ? ending : Formatted("ended with status %d", run.status);
      document.cases.push_back(c);
    }
  }
  return JunitDocument(document);
}
