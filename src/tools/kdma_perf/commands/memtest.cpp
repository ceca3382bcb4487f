// kdma_perf memtest: patterns written to a memory node, read back from the
// same offset into a poisoned buffer and compared byte for byte; a test
// case per pattern. The passes take every pattern in turn (pass 1 of each,
// then pass 2 of each), so a run cut short has tried them all; whatever
// ends it, each pattern reached is reported with what it found. Status 0
// every pattern passed, 1 a mismatch, a failed request, a time limit, an
// interruption or a region past the node's end, 2 a usage error or a
// set-up failure.
// It runs in the command skeleton; its options, passes and reports are
// the files of commands/memtest/.
#include "tools/kdma_perf/commands/memtest/memtest.h"

#include <string>
#include <thread>
#include <vector>

#include "report/json.h"
#include "report/result_files.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/run_observer.h"

namespace {

bool Open(void* command, CommandRun* run, std::string* cause) {
  return OpenMemtest((Memtest*)command, run, cause);
}

void Head(void* command, CommandRun* run) { PrintMemtestHead(*(const Memtest*)command, run); }

void Run(void* command, CommandRun*) {
  Memtest* t = (Memtest*)command;
  std::thread worker([t] { RunTest(t); });
  worker.join();
}

int Conclude(void* command, CommandRun* run, bool stuck) {
  return ConcludeMemtest((Memtest*)command, run, stuck);
}

std::vector<ResultDocument> Documents(void* command, CommandRun* run) {
  return MemtestDocuments(*(const Memtest*)command, run);
}

void Close(void* command) { CloseMemtest((Memtest*)command); }

ReportJson SettingsJson(void* command) { return MemtestSettingsJson(*(const Memtest*)command); }

ReportJson SummaryJson(void* command, CommandRun*) {
  return MemtestSummaryJson(*(const Memtest*)command);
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
  series.iodepth = s.iodepth;
  DeclareSeries(&run.observer, {series});
  return RunCommand(kMemtestSteps, &t, &run);
}
