// kdma_perf memtest: patterns written to a memory node, read back from the
// same offset into a poisoned buffer and compared byte for byte; a test
// case per pattern. The passes take every pattern in turn (pass 1 of each,
// then pass 2 of each), so a run cut short has tried them all; whatever
// ends it, each pattern reached is reported with what it found. Status 0
// every pattern passed, 1 a mismatch, a failed request, a time limit, an
// interruption or a region past the node's end, 2 a usage error or a
// set-up failure.
#include <CLI/CLI.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/device_gone.h"
#include "core/discovery.h"
#include "core/host_buffer.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/result_files.h"
#include "report/units.h"
#include "sys/errors.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_nodes.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

using Json = ReportJson;

// There is no size query in the driver contract: without --size, the
// region is the smallest memory node's size, control's 64 KiB.
constexpr uint64_t kMemtestDefaultSize = 64ull << 10;
// A fixed seed: a run is the same every time unless --seed says otherwise.
constexpr uint64_t kMemtestDefaultSeed = 0x6b646d61;

constexpr char kMemtestHead[] = "memtest: %s on %s\n";
constexpr char kMemtestPlan[] = "offset 0x%llx, size %s, passes %s, seed 0x%llx; patterns %s\n";
constexpr char kMemtestPassesFor[] = "for %g s";
constexpr char kMemtestPassesEndless[] = "until interrupted";
constexpr char kMemtestTimeNeedsEndless[] =
    "--time runs pass after pass for that long: it takes --passes 0, not --passes %u";
constexpr char kMemtestPattern[] = "%-14s %s, %llu mismatching bytes%s\n";
constexpr char kMemtestIncomplete[] = "; incomplete, ";
constexpr char kMemtestPassesOf[] = "%u of %u passes";
constexpr char kMemtestNoPass[] = "no pass to its end";
constexpr char kMemtestPass[] = "%-14s pass %u: %llu mismatching bytes so far, %.1f MB/s\n";
constexpr char kMemtestMismatch[] =
    "  pass %u at 0x%llx: expected 0x%02x, got 0x%02x, differing 0x%02x (bits %s)\n";
constexpr char kMemtestRequestFailed[] =
    "pass %u: the %s at 0x%llx failed with error %lu%s after %u of %u bytes";
constexpr char kMemtestShort[] = "pass %u: the %s at 0x%llx ended short after %u of %u bytes";
constexpr char kMemtestOverLimit[] =
    "pass %u: the %s at 0x%llx ran over the time limit; %u of %u bytes moved";
constexpr char kMemtestOverReported[] =
    "pass %u: the %s at 0x%llx: the driver reported more than a request asked for";
constexpr char kMemtestPositionFailed[] =
    "pass %u: positioning at 0x%llx for the %s failed with error %lu%s";
constexpr char kMemtestSummary[] =
    "memtest: %s, %u of %u patterns passed, %llu mismatching bytes; replay with --seed 0x%llx\n";
constexpr char kMemtestInterrupted[] = "Interrupted at %s, pass %u\n";
constexpr char kMemtestTimedOut[] = "Stopped at %s, pass %u: a request ran over the %d ms limit\n";
// Where, then why the test stopped on its own account.
constexpr char kMemtestStopped[] = "Stopped at %s, pass %u: %s\n";
constexpr char kMemtestMaxErrors[] = "--max-errors %llu reached";
// The failed requests' lines after the first kShownRequestFailures: a
// count, with its digits grouped.
constexpr char kMemtestMoreFailures[] = "  (... and %s more like it)\n";
constexpr uint64_t kShownRequestFailures = 10;
constexpr char kMemtestTimeUp[] = "--time %g s was up before every pattern ran";
constexpr char kMemtestTimeUpForPattern[] = "--time %g s was up before it ran";
constexpr char kMemtestPastEnd[] = "the node ends at 0x%llx, inside the region";
constexpr char kMemtestStartsPastEnd[] = "the region starts at or past the node's end";
constexpr char kMemtestNotMemory[] =
    "NODE must be a memory node such as user or control, not the DMA channel %s";
constexpr char kMemtestNoPatterns[] =
    "--patterns %s: expected all or a comma-separated list of walking-ones, walking-zeros, "
    "address, random";
constexpr char kMemtestBeyond[] = "--offset 0x%llx plus --size %llu is beyond 2^64";

struct MemtestSettings : CommonSettings {
  std::string node;
  uint64_t offset = 0;
  uint64_t size = kMemtestDefaultSize;
  std::string patterns_text = "all";
  std::vector<PatternKind> patterns;
  uint32_t passes = 1;  // 0: pass after pass until --time or an interrupt
  double seconds = 0;   // with passes 0, above 0: for this long
  uint64_t seed = kMemtestDefaultSeed;
  uint32_t show = 8;
  uint64_t max_errors = 0;  // 0: no limit
};

struct PassMismatch {
  uint32_t pass;
  ByteMismatch byte;
};

struct PatternResult {
  PatternKind kind = kPatternWalkingOnes;
  bool reached = false;  // a pass of it started
  bool done = false;     // every pass ran
  uint32_t passes = 0;   // passes run to their end
  uint64_t mismatches = 0;
  uint64_t failed_requests = 0;
  std::vector<PassMismatch> first;
  std::string first_request_failure;  // the first failed request's text
  double seconds = 0;                 // of the passes run to their end
};

// Why the test ended before its last pass, besides the guard's reasons.
enum MemtestEnd {
  kMemtestRanOn,
  kMemtestEndMaxErrors,   // --max-errors mismatching bytes found
  kMemtestEndPastEnd,     // a write ended short: the node ends inside the region
  kMemtestEndTimeUp,      // --time was up before every pattern had a pass
  kMemtestEndDeviceGone,  // a request failed with an error that says the device is gone
};

struct Memtest {
  MemtestSettings settings;
  CommandRun* run = nullptr;
  const Backend* backend = nullptr;  // from the run, when it opens the node
  char node_path[kMaxDevicePath] = "";
  NodeHandle handle = kNoNode;
  uint8_t* expected = nullptr;
  uint8_t* got = nullptr;
  int64_t frequency = 1;
  RequestWatch watch;
  std::vector<PatternResult> results;  // one per pattern, in the settings' order
  // Where the test is: written before each request, for the report of a
  // request stuck in the driver.
  size_t at_pattern = 0;
  uint32_t at_pass = 0;
  const char* request = "write";  // of the pass in progress, the one made last
  uint64_t pass_bytes = 0;        // moved by the pass in progress, both ways
  // Of the passes before it, for the metrics.
  uint64_t bytes = 0;
  uint64_t requests = 0;  // that moved their bytes
  uint64_t pass_requests = 0;
  double rate = 0;  // bytes a second of the last pass run to its end
  MemtestEnd end = kMemtestRanOn;
  uint64_t node_end = 0;        // with kMemtestEndPastEnd
  uint32_t gone_error = 0;      // with kMemtestEndDeviceGone
  uint64_t failures_shown = 0;  // failed requests' lines printed
  uint64_t failures_unshown = 0;
  bool stuck = false;
};

// 9998 as "9,998".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string PatternList(const std::vector<PatternKind>& kinds) {
  std::string text;
  for (PatternKind kind : kinds) text += (text.empty() ? "" : ",") + std::string(PatternName(kind));
  return text;
}

std::string MismatchText(const PassMismatch& m) {
  std::string line = Formatted(kMemtestMismatch, m.pass, (unsigned long long)m.byte.offset,
                               m.byte.expected, m.byte.got, (uint8_t)(m.byte.expected ^ m.byte.got),
                               DifferingBitsText((uint8_t)(m.byte.expected ^ m.byte.got)).c_str());
  return line.substr(2, line.size() - 3);  // without the indent and the line end
}

// Passes until --time or an interrupt: either is the end planned.
bool Endless(const MemtestSettings& s) { return s.passes == 0; }

// How far a pattern the test left before its last pass got.
std::string PassesText(const PatternResult& r, const MemtestSettings& s) {
  return Endless(s) ? std::string(kMemtestNoPass) : Formatted(kMemtestPassesOf, r.passes, s.passes);
}

std::string IncompleteText(const PatternResult& r, const MemtestSettings& s) {
  return kMemtestIncomplete + PassesText(r, s);
}

bool Passed(const PatternResult& r) {
  return r.done && r.mismatches == 0 && r.failed_requests == 0;
}

// ---- Command line -------------------------------------------------------------

int ParseMemtest(int argc, char** argv, MemtestSettings* settings) {
  MemtestSettings& s = *settings;
  CLI::App app(
      "kdma_perf memtest: patterns written to a memory node (user, control, or any node that "
      "reads back what was written at the same offset), read back from the same offset into a "
      "poisoned buffer and compared byte for byte.",
      "kdma_perf memtest");
  SetUpCommandApp(&app);
  app.add_option("NODE", s.node, "the memory node: user or control")->required()->type_name("");
  app.add_option("--offset", s.offset, "offset on the node where the region starts (0x hex)")
      ->check(Between(0, UINT64_MAX))
      ->type_name("A")
      ->capture_default_str();
  AddSizeOption(&app, "--size", &s.size,
                "bytes of the region, up to 4Gi - 1 (k, M, G: 1000s; Ki, Mi, Gi: 1024s). The "
                "driver cannot be asked a node's size: the default is 64 KiB, all of control "
                "and the start of user",
                "64Ki");
  app.add_option("--patterns", s.patterns_text,
                 "all, or a comma-separated list of walking-ones, walking-zeros, address, random")
      ->type_name("LIST")
      ->capture_default_str();
  app.add_option("--passes", s.passes, "run every pattern N times (each pass shifts it)")
      ->check(Between(0, 1000000))
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--time", s.seconds,
                 std::string("with --passes 0, pass after pass for this many seconds of the "
                             "performance counter; --passes 0 alone runs until interrupted "
                             "(Ctrl-C)") +
                     kDurationUnitsHelp)
      ->transform(DurationUnits())
      ->check(Seconds())
      ->type_name("SECONDS");
  app.add_option("--seed", s.seed, "seed of the random pattern (0x hex); printed, for a replay")
      ->check(Between(0, UINT64_MAX))
      ->type_name("S")
      ->default_str("0x6b646d61");
  app.add_option("--show", s.show, "report the first N mismatches of each pattern")
      ->check(Between(0, 1000000))
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--max-errors", s.max_errors,
                 "end the test once N mismatching bytes were found, 0 for no limit")
      ->check(Between(0, UINT64_MAX))
      ->type_name("N")
      ->capture_default_str();
  AddDeviceOptions(&app, &s);
  AddResultOptions(&app, &s, true);
  AddObserverOptions(&app, &s);
  app.footer("On the simulated card: kdma_sim --corrupt user=0x10:0x5a -- perf memtest user");
  int parsed = ParseCommandApp(&app, argc, argv);
  if (parsed != kPerfGoOn) return parsed;
  if (ChannelFlowOf(s.node) != NodeFlow::kBoth)
    return UsageError(Formatted(kMemtestNotMemory, s.node.c_str()));
  if (!ParsePatterns(s.patterns_text, &s.patterns))
    return UsageError(Formatted(kMemtestNoPatterns, s.patterns_text.c_str()));
  if (s.offset + s.size < s.offset)
    return UsageError(
        Formatted(kMemtestBeyond, (unsigned long long)s.offset, (unsigned long long)s.size));
  if (s.json == "-" && s.junit == "-") return UsageError("only one of --json and --junit can be -");
  if (s.seconds > 0 && !Endless(s))
    return UsageError(Formatted(kMemtestTimeNeedsEndless, s.passes));
  return kPerfGoOn;
}

// ---- Reports ------------------------------------------------------------------

// The document's own fields, after those every command's has.
Json JsonBody(const Memtest& t) {
  const MemtestSettings& s = t.settings;
  Json doc = Json::object();
  doc["node"] = s.node;
  Json settings = Json::object();
  settings["offset"] = s.offset;
  settings["size"] = s.size;
  settings["passes"] = s.passes;
  settings["time"] = s.seconds > 0 ? Json(s.seconds) : Json();
  settings["seed"] = s.seed;
  settings["show"] = s.show;
  settings["max_errors"] = s.max_errors > 0 ? Json(s.max_errors) : Json();
  settings["device"] = DeviceIndexJson(s);
  settings["timeout_ms"] = s.timeout_ms;
  Json names = Json::array();
  for (PatternKind kind : s.patterns) names.push_back(PatternName(kind));
  settings["patterns"] = names;
  doc["settings"] = settings;
  doc["seed"] = s.seed;
  Json patterns = Json::array();
  uint64_t total = 0;
  bool complete = true;
  for (const PatternResult& r : t.results) {
    complete = complete && r.done;
    if (!r.reached) continue;
    Json p = Json::object();
    p["name"] = PatternName(r.kind);
    p["passed"] = Passed(r);
    p["complete"] = r.done;
    p["passes"] = r.passes;
    p["mismatches"] = r.mismatches;
    p["failed_requests"] = r.failed_requests;
    p["request_failure"] = r.first_request_failure.empty() ? Json() : Json(r.first_request_failure);
    Json first = Json::array();
    for (const PassMismatch& m : r.first) {
      Json one = Json::object();
      one["pass"] = m.pass;
      AddByteMismatch(&one, m.byte.offset, m.byte.expected, m.byte.got);
      first.push_back(one);
    }
    p["first_mismatches"] = first;
    p["seconds"] = r.seconds;
    patterns.push_back(p);
    total += r.mismatches;
  }
  doc["patterns"] = patterns;
  doc["mismatches"] = total;
  doc["complete"] = complete;
  doc["stopped"] = t.end == kMemtestEndMaxErrors    ? Json("max_errors")
                   : t.end == kMemtestEndPastEnd    ? Json("past_end")
                   : t.end == kMemtestEndTimeUp     ? Json("time")
                   : t.end == kMemtestEndDeviceGone ? Json("device_gone")
                                                    : Json();
  doc["interrupted"] = t.run->guard ? t.run->guard->interrupted.load() : false;
  doc["timed_out"] = t.run->guard ? t.run->guard->timed_out.load() : false;
  doc["stuck"] = t.stuck;
  doc["error"] = TextOrNull(t.run->error);
  return doc;
}

std::string JsonDocument(const Memtest& t) {
  return DocumentText(DocumentRunOf(*t.run, "memtest"), JsonBody(t), t.run->status);
}

// Why the test stopped before its last pass on its own account (the
// JSON's `stopped`), in a few words as RunEnding says the run's reasons:
// as its Stopped line and the log's end say it. Empty when it did not.
std::string StoppedText(const Memtest& t) {
  const MemtestSettings& s = t.settings;
  switch (t.end) {
    case kMemtestEndMaxErrors:
      return Formatted(kMemtestMaxErrors, (unsigned long long)s.max_errors);
    case kMemtestEndPastEnd:
      return t.node_end == s.offset ? std::string(kMemtestStartsPastEnd)
                                    : Formatted(kMemtestPastEnd, (unsigned long long)t.node_end);
    case kMemtestEndTimeUp:
      return Formatted(kMemtestTimeUp, s.seconds);
    case kMemtestEndDeviceGone:
      return Formatted(kPerfDeviceGoneCause, (unsigned long)t.gone_error,
                       ErrorMeaningNote(t.gone_error).c_str());
    case kMemtestRanOn:
      break;
  }
  return "";
}

// Why the test ended before a pattern's case ran, in a few words as
// RunEnding says it; empty when it ran to its end.
std::string MemtestEnding(const Memtest& t) {
  std::string ending = RunEnding(*t.run);
  if (!ending.empty()) return ending;
  if (t.end == kMemtestEndTimeUp) return Formatted(kMemtestTimeUpForPattern, t.settings.seconds);
  return StoppedText(t);
}

// A case per pattern: one the test never reached is skipped, as a sweep's
// sizes are, so that a CI server shows what did not run; one --time left
// no time for fails.
std::vector<JunitCase> JunitCases(const Memtest& t) {
  std::vector<JunitCase> cases;
  for (const PatternResult& r : t.results) {
    JunitCase c;
    c.name = PatternName(r.kind);
    c.class_name = "kdma_perf.memtest." + t.settings.node;
    if (!r.reached) {
      std::string ending = MemtestEnding(t);
      // Left out by --time, it is what fails the test; left out by
      // another ending, that ending's case fails.
      c.outcome = t.end == kMemtestEndTimeUp ? JunitOutcome::kFailure : JunitOutcome::kSkipped;
      c.message = "not reached" + (ending.empty() ? std::string() : ": " + ending);
      cases.push_back(c);
      continue;
    }
    c.seconds = r.seconds;
    c.outcome = Passed(r)                                             ? JunitOutcome::kPassed
                : r.first.empty() && !r.first_request_failure.empty() ? JunitOutcome::kError
                                                                      : JunitOutcome::kFailure;
    if (!r.first.empty()) {
      c.message = MismatchText(r.first.front());
    } else if (!r.first_request_failure.empty()) {
      c.message = r.first_request_failure;
    } else if (!r.done) {
      c.message = "not run to its end: " + PassesText(r, t.settings);
    }
    if (!Passed(r))
      c.details = Formatted("%llu mismatching bytes, %llu failed requests%s; seed 0x%llx",
                            (unsigned long long)r.mismatches, (unsigned long long)r.failed_requests,
                            r.done ? "" : IncompleteText(r, t.settings).c_str(),
                            (unsigned long long)t.settings.seed);
    cases.push_back(c);
  }
  return cases;
}

std::vector<ResultDocument> Documents(void* command, CommandRun* run) {
  const Memtest* t = (const Memtest*)command;
  const MemtestSettings& s = t->settings;
  return {{s.json, s.json.empty() ? "" : JsonDocument(*t)},
          {s.junit,
           s.junit.empty()
               ? ""
               : RunJunitDocument(*run, "kdma_perf.memtest", JunitCases(*t),
                                  {{"seed", Formatted("0x%llx", (unsigned long long)s.seed)}})}};
}

void PrintPattern(FILE* human, const PatternResult& r, const MemtestSettings& s) {
  PrintTo(human, kMemtestPattern, PatternName(r.kind), Passed(r) ? "PASS" : "FAIL",
          (unsigned long long)r.mismatches, r.done ? "" : IncompleteText(r, s).c_str());
  for (const PassMismatch& m : r.first) PrintTo(human, "  %s\n", MismatchText(m).c_str());
}

// A failed request's line, kept and given to the log.
void CountFailure(Memtest* t, PatternResult* r, const std::string& text) {
  r->failed_requests++;
  if (r->first_request_failure.empty()) r->first_request_failure = text;
  if (!Observed(t->run->observer)) return;
  ReportJson fields = ReportJson::object();
  fields["node"] = t->settings.node;
  fields["pattern"] = PatternName(r->kind);
  fields["message"] = text;
  ObserveLine(&t->run->observer, "failure", fields);
}

// The last pass's figures among those of the passes before it, as the
// next one starts.
void FoldPass(Memtest* t) {
  t->bytes += t->pass_bytes;
  t->requests += t->pass_requests;
  t->pass_bytes = 0;
  t->pass_requests = 0;
}

// The figures of every pass run, the one the test ended in included: what
// it moved before it was cut short was moved.
ObservedFigures FiguresOf(const Memtest& t) {
  ObservedFigures figures;
  figures.bytes = t.bytes + t.pass_bytes;
  figures.transfers = t.requests + t.pass_requests;
  for (const PatternResult& r : t.results) {
    figures.failed += r.failed_requests;
    figures.mismatches += r.mismatches;
  }
  figures.bytes_per_second = t.rate;
  return figures;
}

// No latency is taken of a pass's two requests: the histogram stays empty.
const LatencyHistogram kNoLatency;

// The end: the summary and the status.
//
// From the guard (`stuck`), the test's thread is held in the driver: what
// it wrote before that request is as it stands, the pass in progress cut
// short there.
int Conclude(void* command, CommandRun* run, bool stuck) {
  Memtest* t = (Memtest*)command;
  const MemtestSettings& s = t->settings;
  const RunGuard& guard = *t->run->guard;
  t->stuck = stuck;
  if (stuck && TimedOut(&t->watch) && t->at_pattern < t->results.size()) {
    // The request in the driver failed, as it ran over its limit; an
    // interruption leaves it out, as any request it cuts short.
    CountFailure(t, &t->results[t->at_pattern],
                 Formatted(kMemtestOverLimit, t->at_pass + 1, t->request,
                           (unsigned long long)s.offset, 0u, (uint32_t)s.size));
  }
  if (t->failures_unshown > 0)
    PrintError(t->run->human, kMemtestMoreFailures, Grouped(t->failures_unshown).c_str());
  const char* where =
      t->at_pattern < s.patterns.size() ? PatternName(s.patterns[t->at_pattern]) : "the end";
  if (guard.interrupted.load())
    PrintError(t->run->human, kMemtestInterrupted, where, t->at_pass + 1);
  else if (guard.timed_out.load())
    PrintError(t->run->human, kMemtestTimedOut, where, t->at_pass + 1, s.timeout_ms);
  else if (t->end != kMemtestRanOn)
    PrintError(t->run->human, kMemtestStopped, where, t->at_pass + 1, StoppedText(*t).c_str());
  run->stopped = StoppedText(*t);
  uint32_t passed = 0;
  uint64_t mismatches = 0;
  // A test without end ends by an interrupt, as planned: what it found
  // decides.
  bool failed = (guard.interrupted.load() && !Endless(s)) || guard.timed_out.load() || stuck;
  for (const PatternResult& r : t->results) {
    if (r.reached) PrintPattern(run->human, r, s);
    passed += Passed(r);
    failed = failed || !Passed(r);
    mismatches += r.mismatches;
  }
  PrintTo(run->human, kMemtestSummary, failed ? "FAIL" : "PASS", passed,
          (unsigned)s.patterns.size(), (unsigned long long)mismatches, (unsigned long long)s.seed);
  // The final metrics: a request that failed as the test ended, and what
  // the pass it ended in moved, are in no pass's state.
  UpdateSeries(&run->observer, 0, FiguresOf(*t), kNoLatency);
  return failed ? kPerfStatusFailed : kPerfStatusPassed;
}

// ---- The test -----------------------------------------------------------------

// A failed request's line, kept, printed and given to the log. A node
// that fails every request would repeat it pass after pass: past the first
// few, the lines are counted, and the count said at the end.
void RequestFailed(Memtest* t, PatternResult* r, const std::string& text) {
  if (t->failures_shown < kShownRequestFailures) {
    PrintError(t->run->human, "Error: %s %s\n", PatternName(r->kind), text.c_str());
    t->failures_shown++;
  } else {
    t->failures_unshown++;
  }
  CountFailure(t, r, text);
}

// After a failed request: true when its error says the device is gone,
// and the test ends there; every later request would fail alike.
bool Gone(Memtest* t, uint32_t error, const char* system_error) {
  if (!DeviceGone(error, system_error, t->requests + t->pass_requests > 0)) return false;
  t->end = kMemtestEndDeviceGone;
  t->gone_error = error;
  return true;
}

const char* SystemError(const Backend& backend) {
  return backend.error_name ? backend.error_name() : nullptr;
}

// Whether a request the guard took over is left out: the run's interrupt
// cut it short, or its stop kept it from being made; it says nothing of
// the card. One over the time limit failed.
bool LeftOut(const Memtest& t, const TransferResult& result) {
  return result.stopped || (result.taken && !TimedOut(&t.watch));
}

// What went wrong with a transfer that did not move its size.
std::string FailureText(uint32_t pass, const char* what, unsigned long long at,
                        const TransferResult& result, uint32_t size) {
  if (result.over_reported) return Formatted(kMemtestOverReported, pass, what, at);
  if (result.taken && result.error == 0)
    return Formatted(kMemtestOverLimit, pass, what, at, result.bytes, size);
  if (result.error == 0) return Formatted(kMemtestShort, pass, what, at, result.bytes, size);
  return Formatted(kMemtestRequestFailed, pass, what, at, (unsigned long)result.error,
                   ErrorMeaningNote(result.error).c_str(), result.bytes, size);
}

// One pass of one pattern; false when the run is ending.
bool RunPass(Memtest* t, PatternResult* r, uint32_t pass) {
  const MemtestSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  const unsigned long long at = s.offset;
  FillPattern(r->kind, s.offset, pass, s.seed, t->expected, size);
  uint32_t error = 0;
  if (!t->backend->position(t->handle, s.offset, &error)) {
    const char* system_error = SystemError(*t->backend);
    RequestFailed(t, r,
                  Formatted(kMemtestPositionFailed, pass + 1, at, "write", (unsigned long)error,
                            ErrorMeaningNote(error).c_str()));
    return !Gone(t, error, system_error);
  }
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->handle;
  loop.watch = &t->watch;
  loop.continue_short = kPerfContinuesShortWrite;
  TransferResult result;
  t->request = "write";
  WriteTransfer(loop, t->expected, size, &result);
  if (LeftOut(*t, result)) return false;
  if (!result.over_reported) t->pass_bytes += result.bytes;
  if (result.ok) t->pass_requests++;
  if (result.taken) {
    // Over the time limit: the line that the test stopped says so.
    if (!result.ok) CountFailure(t, r, FailureText(pass + 1, "write", at, result, size));
    return false;
  }
  if (!result.ok) {
    RequestFailed(t, r, FailureText(pass + 1, "write", at, result, size));
    // A write that ends short without an error has met the node's end:
    // every later pass would meet it again, and say nothing else.
    if (result.error == 0 && !result.over_reported) {
      t->end = kMemtestEndPastEnd;
      t->node_end = s.offset + result.bytes;
      return false;
    }
    return !Gone(t, result.error, result.error_name);
  }
  FillPoison(t->expected, t->got, size);
  if (!t->backend->position(t->handle, s.offset, &error)) {
    const char* system_error = SystemError(*t->backend);
    RequestFailed(t, r,
                  Formatted(kMemtestPositionFailed, pass + 1, at, "read", (unsigned long)error,
                            ErrorMeaningNote(error).c_str()));
    return !Gone(t, error, system_error);
  }
  t->request = "read";
  ReadTransfer(loop, t->got, size, &result);
  if (LeftOut(*t, result)) return false;
  if (!result.over_reported) t->pass_bytes += result.bytes;
  if (result.ok) t->pass_requests++;
  if (result.taken) {
    if (!result.ok) CountFailure(t, r, FailureText(pass + 1, "read", at, result, size));
    return false;
  }
  if (!result.ok && (result.error != 0 || result.over_reported)) {
    RequestFailed(t, r, FailureText(pass + 1, "read", at, result, size));
    return !Gone(t, result.error, result.error_name);
  }
  // A read that ended short is compared whole: what it did not bring is
  // still poison, and shows as mismatches.
  if (!result.ok)
    PrintError(t->run->human, "Warning: %s %s\n", PatternName(r->kind),
               FailureText(pass + 1, "read", at, result, size).c_str());
  std::vector<ByteMismatch> first;
  size_t room = s.show > r->first.size() ? s.show - r->first.size() : 0;
  r->mismatches += CompareBytes(t->expected, t->got, size, s.offset, room, &first);
  for (const ByteMismatch& m : first) r->first.push_back({pass + 1, m});
  return true;
}

void ObservePass(Memtest* t, const PatternResult& r, uint32_t pass, double seconds) {
  ReportJson fields = ReportJson::object();
  fields["node"] = t->settings.node;
  fields["pattern"] = PatternName(r.kind);
  fields["pass"] = pass + 1;
  fields["mismatches"] = r.mismatches;
  fields["failed_requests"] = r.failed_requests;
  fields["seconds"] = seconds;
  fields["mb_per_s"] = RateMBps(t->pass_bytes, seconds);
  ObserveLine(&t->run->observer, "pass", fields);
  UpdateSeries(&t->run->observer, 0, FiguresOf(*t), kNoLatency);
  PublishMetrics(&t->run->observer);
}

// One pass of one pattern and its line; false when the test is ending.
bool RunPatternPass(Memtest* t, size_t p, uint32_t pass) {
  const MemtestSettings& s = t->settings;
  PatternResult* r = &t->results[p];
  r->reached = true;
  FoldPass(t);
  int64_t start = ReadCounter(*t->backend);
  if (!RunPass(t, r, pass)) return false;
  double seconds = (double)(ReadCounter(*t->backend) - start) / (double)t->frequency;
  r->passes++;
  // Without end, a pattern has done its part once it ran a pass.
  r->done = Endless(s) ? r->passes > 0 : r->passes == s.passes;
  r->seconds += seconds;
  PrintTo(t->run->human, kMemtestPass, PatternName(r->kind), pass + 1,
          (unsigned long long)r->mismatches, RateMBps(t->pass_bytes, seconds));
  FlushHuman(t->run);  // a closed standard output stops the test
  t->rate = seconds > 0 ? (double)t->pass_bytes / seconds : 0;
  if (Observed(t->run->observer)) ObservePass(t, *r, pass, seconds);
  if (s.max_errors > 0) {
    uint64_t total = 0;
    for (const PatternResult& each : t->results) total += each.mismatches;
    if (total >= s.max_errors) {
      t->end = kMemtestEndMaxErrors;
      return false;
    }
  }
  return true;
}

void RunTest(Memtest* t) {
  const MemtestSettings& s = t->settings;
  WatchThisThread(t->run->guard, &t->watch, *t->backend, false, t->node_path);
  bool going = true;
  const int64_t start = ReadCounter(*t->backend);
  const double ticks = s.seconds * (double)t->frequency;
  bool time_up = false;
  for (uint32_t pass = 0; (Endless(s) || pass < s.passes) && going && !time_up; pass++) {
    for (size_t p = 0; p < s.patterns.size() && going; p++) {
      // Where an interruption finds the test: the pass it would run next.
      t->at_pattern = p;
      t->at_pass = pass;
      // --time's end is a pass's: a pass is never cut short by it.
      if (s.seconds > 0 && (double)(ReadCounter(*t->backend) - start) >= ticks) {
        time_up = true;
        // Patterns that never had a pass were not tested: the test says
        // so, and does not pass.
        for (const PatternResult& r : t->results)
          if (!r.reached) t->end = kMemtestEndTimeUp;
        break;
      }
      going = !StopRequested(t->run->guard) && RunPatternPass(t, p, pass);
    }
  }
  // A test ended by --time before a pattern's first pass stays there.
  if (going && t->end != kMemtestEndTimeUp) t->at_pattern = s.patterns.size();
  UnwatchThisThread(t->run->guard, &t->watch);
}

bool Open(void* command, CommandRun* run, std::string* cause) {
  Memtest* t = (Memtest*)command;
  const MemtestSettings& s = t->settings;
  const Backend& backend = *run->backend;
  t->backend = &backend;
  const char* node = s.node.c_str();
  if (!ComposeNodePath(backend, run->interface_path, node, t->node_path)) {
    *cause = Formatted(kPerfNodePathTooLong, node, kMaxDevicePath - 1);
    return false;
  }
  uint32_t code = 0;
  t->handle = backend.open(t->node_path, false, &code);
  if (t->handle == kNoNode) {
    *cause = Formatted(kPerfOpenFailed, t->node_path, (unsigned long)code,
                       ErrorMeaningNote(code).c_str());
    return false;
  }
  t->expected = AllocHostBuffer(&backend, s.size, 0, &code);
  t->got = t->expected ? AllocHostBuffer(&backend, s.size, 0, &code) : nullptr;
  if (!t->got) {
    *cause =
        Formatted(kPerfBufferFailed, (unsigned long long)s.size, (unsigned long long)SysPageSize(),
                  (unsigned long)(code ? code : kErrorNotEnoughMemory),
                  ErrorMeaningNote(code ? code : kErrorNotEnoughMemory).c_str());
    return false;
  }
  t->frequency = CounterFrequency(backend);
  return true;
}

void Head(void* command, CommandRun* run) {
  const Memtest* t = (const Memtest*)command;
  const MemtestSettings& s = t->settings;
  PrintTo(run->human, kMemtestHead, s.node.c_str(), run->interface_path);
  const std::string passes = !Endless(s)     ? Formatted("%u", s.passes)
                             : s.seconds > 0 ? Formatted(kMemtestPassesFor, s.seconds)
                                             : std::string(kMemtestPassesEndless);
  PrintTo(run->human, kMemtestPlan, (unsigned long long)s.offset, FormatByteSize(s.size).c_str(),
          passes.c_str(), (unsigned long long)s.seed, PatternList(s.patterns).c_str());
}

void Run(void* command, CommandRun*) {
  Memtest* t = (Memtest*)command;
  std::thread worker([t] { RunTest(t); });
  worker.join();
}

void Close(void* command) {
  Memtest* t = (Memtest*)command;
  if (t->handle != kNoNode) t->backend->close(t->handle);
  FreeHostBuffer(t->expected);
  FreeHostBuffer(t->got);
}

ReportJson SettingsJson(void* command) { return JsonBody(*(const Memtest*)command)["settings"]; }

// The document's findings, without what the start line said.
ReportJson SummaryJson(void* command, CommandRun*) {
  const ReportJson document = JsonBody(*(const Memtest*)command);
  ReportJson summary = ReportJson::object();
  for (const char* key :
       {"patterns", "mismatches", "complete", "stopped", "interrupted", "timed_out", "stuck"})
    summary[key] = document[key];
  return summary;
}

const CommandSteps kMemtestSteps = {nullptr,   Open,  Head,         Run,         Conclude,
                                    Documents, Close, SettingsJson, SummaryJson, nullptr};

}  // namespace

int PerfMemtestMain(int argc, char** argv, const Backend& backend) {
  Memtest t;
  int parsed = ParseMemtest(argc, argv, &t.settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  t.settings.command_line = CommandLineText(argc, argv);
  t.settings.command_words = CommandLineWords(argc, argv);
  const MemtestSettings& s = t.settings;
  for (PatternKind kind : s.patterns) {
    t.results.emplace_back();
    t.results.back().kind = kind;
  }
  CommandRun run;
  run.backend = &backend;
  run.settings = &s;
  run.command_name = "memtest";
  run.documents_on_standard_output = NamesStandardOutput(s.json) || NamesStandardOutput(s.junit);
  t.run = &run;
  ObservedSeries series;
  series.node = s.node;
  series.direction = "both";
  DeclareSeries(&run.observer, {series});
  return RunCommand(kMemtestSteps, &t, &run);
}
