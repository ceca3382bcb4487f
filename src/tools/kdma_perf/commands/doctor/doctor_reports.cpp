// The doctor's conclusion and its documents: the tally and the status, the
// JSON of every check, the JUnit case of each, the log's figures.
#include <string>
#include <vector>

#include "tools/kdma_perf/commands/doctor/doctor.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

constexpr char kSuite[] = "kdma_perf.doctor";
constexpr char kTally[] = "doctor: %u passed, %u warnings, %u failed, %u skipped\n";

void PrintTally(FILE* human, const Tally& t) {
  PrintTo(human, kTally, (unsigned)t.passed, (unsigned)t.warnings, (unsigned)t.failed,
          (unsigned)t.skipped);
}

const char* VerdictOf(const Doctor& d, const Tally& t) {
  return t.failed > 0 || Interrupted(d) ? "FAIL" : t.warnings > 0 ? "WARN" : "PASS";
}

// The check's line and its advice, as printed.
std::string Printed(const Check& c) {
  std::string text = std::string(VerdictName(c.verdict)) + " " + c.name + " " + c.message + "\n";
  if (!c.advice.empty()) text += "  what to do: " + c.advice + "\n";
  return text;
}

std::vector<JunitCase> JunitCases(const Doctor& d) {
  std::vector<JunitCase> cases;
  for (const Check& c : d.checks) {
    JunitCase one;
    one.name = c.name;
    one.class_name = kSuite;
    one.seconds = c.seconds;
    one.outcome = c.verdict == Verdict::kFail   ? JunitOutcome::kFailure
                  : c.verdict == Verdict::kSkip ? JunitOutcome::kSkipped
                                                : JunitOutcome::kPassed;
    one.message = c.message;
    if (c.verdict == Verdict::kFail)
      one.details = c.message + (c.advice.empty() ? "" : "\nwhat to do: " + c.advice);
    // A warning passes, but its reader sees it and what to do.
    if (c.verdict == Verdict::kWarn) one.system_out = Printed(c);
    cases.push_back(one);
  }
  // An interruption fails the suite, whatever its checks said.
  if (Interrupted(d) && d.concluded) {
    JunitCase one;
    one.name = "interrupted";
    one.class_name = kSuite;
    one.outcome = JunitOutcome::kFailure;
    one.message =
        d.in_progress.empty() ? std::string("interrupted") : "interrupted at " + d.in_progress;
    one.details = one.message;
    cases.push_back(one);
  }
  return cases;
}

ReportJson JsonBody(const Doctor& d) {
  const CommandRun& run = *d.run;
  ReportJson doc = ReportJson::object();
  doc["settings"] = DoctorSettingsJson(d);
  ReportJson checks = ReportJson::array();
  for (const Check& c : d.checks) checks.push_back(CheckJson(c));
  doc["checks"] = checks;
  Tally t = TallyOf(d.checks);
  doc["passed"] = t.passed;
  doc["warnings"] = t.warnings;
  doc["failed"] = t.failed;
  doc["skipped"] = t.skipped;
  doc["verdict"] = !d.concluded ? "FAIL" : VerdictOf(d, t);
  doc["interrupted"] = Interrupted(d);
  doc["stuck"] = run.stuck;
  doc["error"] = TextOrNull(run.error);
  return doc;
}

}  // namespace

Tally TallyOf(const std::vector<Check>& checks) {
  Tally t;
  for (const Check& c : checks) {
    t.passed += c.verdict == Verdict::kPass;
    t.warnings += c.verdict == Verdict::kWarn;
    t.failed += c.verdict == Verdict::kFail;
    t.skipped += c.verdict == Verdict::kSkip;
  }
  return t;
}

ReportJson CheckJson(const Check& c) {
  ReportJson one = ReportJson::object();
  one["name"] = c.name;
  one["status"] = VerdictName(c.verdict);
  one["message"] = c.message;
  one["advice"] = TextOrNull(c.advice);
  one["figures"] = c.figures;
  return one;
}

int ConcludeDoctor(Doctor* d, bool stuck) {
  CommandRun* run = d->run;
  std::string at;  // the check under way as the run ended
  {
    std::lock_guard<std::mutex> held(d->lock);
    at = d->in_progress;
    if (stuck)
      AddUnderLock(d, Make(d->in_progress.c_str(), Verdict::kFail,
                           "a request stayed in the driver after its cancel",
                           "the driver does not honour the cancel and the channel's engine is "
                           "hung: reload the driver (or reboot) before the channel is used "
                           "again"));
    // What the stop kept from running still has its line.
    std::string why;
    if (stuck)
      why = "a request stayed in the driver at " + d->in_progress;
    else if (Interrupted(*d))
      why =
          d->in_progress.empty() ? std::string("interrupted") : "interrupted at " + d->in_progress;
    else if (Stopped(*d))
      why = RunEnding(*run);
    if (!why.empty()) SkipTheRest(d, why);
    d->concluded = true;
  }
  if (Interrupted(*d) && at.empty())
    PrintError(run->human, "%s", kPerfSetupInterrupted);
  else if (Interrupted(*d))
    PrintError(run->human, "Interrupted at %s\n", at.c_str());
  const Tally t = TallyOf(d->checks);
  PrintTally(run->human, t);
  return t.failed > 0 || Interrupted(*d) ? kPerfStatusFailed : kPerfStatusPassed;
}

void DoctorSetupEnded(Doctor* d) {
  // An interruption ends the doctor as its checks' end does: with the tally.
  if (d->run->setup_interrupted) PrintTally(d->run->human, Tally());
}

std::vector<ResultDocument> DoctorDocuments(Doctor* d) {
  const DoctorSettings& s = d->settings;
  std::lock_guard<std::mutex> held(d->lock);
  const CommandRun& run = *d->run;
  return {
      {s.json,
       s.json.empty() ? "" : DocumentText(DocumentRunOf(run, "doctor"), JsonBody(*d), run.status)},
      {s.junit, s.junit.empty() ? "" : RunJunitDocument(run, kSuite, JunitCases(*d))}};
}

ReportJson DoctorSettingsJson(const Doctor& d) {
  ReportJson settings = ReportJson::object();
  settings["device"] = DeviceIndexJson(d.settings);
  settings["timeout_ms"] = d.settings.timeout_ms;
  settings["quick"] = d.settings.quick;
  return settings;
}

ReportJson DoctorSummaryJson(Doctor* d) {
  std::lock_guard<std::mutex> held(d->lock);
  const Tally t = TallyOf(d->checks);
  ReportJson summary = ReportJson::object();
  summary["passed"] = t.passed;
  summary["warnings"] = t.warnings;
  summary["failed"] = t.failed;
  summary["skipped"] = t.skipped;
  summary["verdict"] = VerdictOf(*d, t);
  return summary;
}
