// memtest's reports: its lines (the head, a line per pattern, the
// summary), its JSON document and its JUnit cases, a case per pattern.
#include <string>
#include <vector>

#include "report/json.h"
#include "report/junit.h"
#include "report/result_files.h"
#include "report/units.h"
#include "tools/kdma_perf/commands/memtest/memtest.h"
#include "tools/kdma_perf/commands/memtest/memtest_messages.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

using Json = ReportJson;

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
  settings["iodepth"] = s.iodepth;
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
    p["cancelled"] = r.cancelled;
    p["stuck"] = r.stuck;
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

void PrintPattern(FILE* human, const PatternResult& r, const MemtestSettings& s) {
  PrintTo(human, kMemtestPattern, PatternName(r.kind), Passed(r) ? "PASS" : "FAIL",
          (unsigned long long)r.mismatches, r.done ? "" : IncompleteText(r, s).c_str());
  for (const PassMismatch& m : r.first) PrintTo(human, "  %s\n", MismatchText(m).c_str());
}

}  // namespace

std::vector<ResultDocument> MemtestDocuments(const Memtest& t, CommandRun* run) {
  const MemtestSettings& s = t.settings;
  return {{s.json, s.json.empty() ? "" : JsonDocument(t)},
          {s.junit,
           s.junit.empty()
               ? ""
               : RunJunitDocument(*run, "kdma_perf.memtest", JunitCases(t),
                                  {{"seed", Formatted("0x%llx", (unsigned long long)s.seed)}})}};
}

// The end: the summary and the status.
//
// From the guard (`stuck`), the test's thread is held in the driver: what
// it wrote before that request is as it stands, the pass in progress cut
// short there.
int ConcludeMemtest(Memtest* t, CommandRun* run, bool stuck) {
  const MemtestSettings& s = t->settings;
  const RunGuard& guard = *t->run->guard;
  t->stuck = stuck;
  if (stuck && TimedOut(&t->watch) && t->at_pattern < t->results.size()) {
    // The request in the driver failed, as it ran over its limit; an
    // interruption leaves it out, as any request it cuts short.
    // With several in flight, the one over the limit, where it is.
    const unsigned long long at = Queued(*t) ? t->stuck_at : s.offset;
    const uint32_t size = Queued(*t) ? t->stuck_size : (uint32_t)s.size;
    CountFailure(t, &t->results[t->at_pattern],
                 Formatted(kMemtestOverLimit, t->at_pass + 1, t->request, at, 0u, size));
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
  UpdateMemtestSeries(t);
  return failed ? kPerfStatusFailed : kPerfStatusPassed;
}

void PrintMemtestHead(const Memtest& t, CommandRun* run) {
  const MemtestSettings& s = t.settings;
  PrintTo(run->human, kMemtestHead, s.node.c_str(), run->interface_path);
  const std::string passes = !Endless(s)     ? Formatted("%u", s.passes)
                             : s.seconds > 0 ? Formatted(kMemtestPassesFor, s.seconds)
                                             : std::string(kMemtestPassesEndless);
  PrintTo(run->human, kMemtestPlan, (unsigned long long)s.offset, FormatByteSize(s.size).c_str(),
          passes.c_str(), (unsigned long long)s.seed, PatternList(s.patterns).c_str());
}

ReportJson MemtestSettingsJson(const Memtest& t) { return JsonBody(t)["settings"]; }

// The document's findings, without what the start line said.
ReportJson MemtestSummaryJson(const Memtest& t) {
  const ReportJson document = JsonBody(t);
  ReportJson summary = ReportJson::object();
  for (const char* key :
       {"patterns", "mismatches", "complete", "stopped", "interrupted", "timed_out", "stuck"})
    summary[key] = document[key];
  return summary;
}
