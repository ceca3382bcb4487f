// kdma_perf doctor: is the card what it seems? A series of checks, a line
// each as it completes (with what to do under a WARN or a FAIL), then the
// tally. Status 0 with no FAIL, 1 with one (or an interruption), 2 a usage
// error or a set-up failure. A check whose facts the system does not give
// says SKIP and why: nothing is guessed. It runs in the command skeleton;
// its checks and reports are the files of commands/doctor/.
#include "tools/kdma_perf/commands/doctor/doctor.h"

#include <CLI/CLI.hpp>
#include <string>
#include <utility>

#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

constexpr int32_t kDoctorDefaultTimeoutMs = 1000;

int ParseDoctor(int argc, char** argv, DoctorSettings* settings) {
  DoctorSettings& s = *settings;
  s.timeout_ms = kDoctorDefaultTimeoutMs;
  CLI::App app(
      "kdma_perf doctor: is the card healthy? The devices found, what the system says of the "
      "card's PCI function, link, configuration space and interrupts, the registers, one "
      "transfer on every channel, a short sweep against the link's limit and the NUMA "
      "placement: a line each (PASS, WARN, FAIL or SKIP), what to do under each WARN and "
      "FAIL, then the tally. Status 0 with no FAIL, 1 with one.",
      "kdma_perf doctor");
  SetUpCommandApp(&app);
  app.add_flag("--quick", s.quick, "leave out the throughput sweep");
  AddDeviceOptions(&app, &s);
  AddResultOptions(&app, &s, true);
  AddObserverOptions(&app, &s);
  app.footer("On the simulated card: kdma_sim --pcie 8:4 --pcie-max 8:8 -- perf doctor");
  int parsed = ParseCommandApp(&app, argc, argv);
  if (parsed != kPerfGoOn) return parsed;
  if (s.json == "-" && s.junit == "-") return UsageError("only one of --json and --junit can be -");
  return kPerfGoOn;
}

bool FindDevice(void* command, CommandRun*, std::string*) {
  FindDoctorDevice((Doctor*)command);
  return true;  // no device is the device check's failure
}

void SetupEnded(void* command, CommandRun*) { DoctorSetupEnded((Doctor*)command); }

void Run(void* command, CommandRun*) { RunChecks((Doctor*)command); }

int Conclude(void* command, CommandRun*, bool stuck) {
  return ConcludeDoctor((Doctor*)command, stuck);
}

std::vector<ResultDocument> Documents(void* command, CommandRun*) {
  return DoctorDocuments((Doctor*)command);
}

ReportJson SettingsJson(void* command) { return DoctorSettingsJson(*(const Doctor*)command); }

ReportJson SummaryJson(void* command, CommandRun*) { return DoctorSummaryJson((Doctor*)command); }

const CommandSteps kDoctorSteps = {nullptr,   nullptr, nullptr,      Run,         Conclude,
                                   Documents, nullptr, SettingsJson, SummaryJson, nullptr};

}  // namespace

int PerfDoctorMain(int argc, char** argv, const Backend& backend) {
  Doctor d;
  int parsed = ParseDoctor(argc, argv, &d.settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  d.settings.command_line = CommandLineText(argc, argv);
  d.settings.command_words = CommandLineWords(argc, argv);
  const DoctorSettings& s = d.settings;
  d.backend = &backend;
  CommandRun run;
  run.backend = &backend;
  run.settings = &s;
  run.command_name = "doctor";
  run.documents_on_standard_output = NamesStandardOutput(s.json) || NamesStandardOutput(s.junit);
  run.find_device = FindDevice;
  run.setup_ended = SetupEnded;
  d.run = &run;
  return RunCommand(kDoctorSteps, &d, &run);
}
