// kdma_perf loopback: for cards whose logic returns the host-to-card
// stream on a card-to-host channel. Blocks of the seeded random stream go
// down the h2c channel from one thread while another reads them back from
// the c2h channel and compares them. Status 0 every block came back as
// sent, 1 a mismatch, a failed request, a time limit or an interruption, 2
// a usage error or a set-up failure.
// It runs in the command skeleton; its options, run and reports are the
// files of commands/loopback/.
#include "tools/kdma_perf/commands/loopback/loopback.h"

#include <memory>
#include <string>
#include <vector>

#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

bool Open(void* command, CommandRun* run, std::string* cause) {
  return OpenLoopback((Loopback*)command, run, cause);
}

void Head(void* command, CommandRun* run) { PrintLoopbackHead(*(const Loopback*)command, run); }

void Run(void* command, CommandRun*) { RunLoopback((Loopback*)command); }

// Under the run's lock: from the guard, while a request is stuck in the
// driver, the other thread may still be counting.
int Conclude(void* command, CommandRun*, bool stuck) {
  return ConcludeLoopback((Loopback*)command, stuck);
}

std::vector<ResultDocument> Documents(void* command, CommandRun* run) {
  return LoopbackDocuments((Loopback*)command, run);
}

void Close(void* command) { CloseLoopback((Loopback*)command); }

ReportJson SettingsJson(void* command) { return LoopbackSettingsJson((Loopback*)command); }

ReportJson SummaryJson(void* command, CommandRun*) {
  return LoopbackSummaryJson((Loopback*)command);
}

const CommandSteps kLoopbackSteps = {nullptr,   Open,  Head,         Run,         Conclude,
                                     Documents, Close, SettingsJson, SummaryJson, nullptr};

}  // namespace

int PerfLoopbackMain(int argc, char** argv, const Backend& backend) {
  std::unique_ptr<Loopback> t(new Loopback());  // its histogram is large for a stack
  int parsed = ParseLoopback(argc, argv, &t->settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  t->settings.command_line = CommandLineText(argc, argv);
  t->settings.command_words = CommandLineWords(argc, argv);
  const LoopbackSettings& s = t->settings;
  CommandRun run;
  run.backend = &backend;
  run.settings = &s;
  run.command_name = "loopback";
  run.documents_on_standard_output = NamesStandardOutput(s.json) || NamesStandardOutput(s.junit);
  t->run = &run;
  ObservedSeries written, read;
  written.node = s.h2c;
  written.direction = "write";
  read.node = s.c2h;
  read.direction = "read";
  DeclareSeries(&run.observer, {written, read});
  return RunCommand(kLoopbackSteps, t.get(), &run);
}
