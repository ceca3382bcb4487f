#include "tools/kdma_perf/perf_main.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/command_table.h"
#include "tools/kdma_perf/parse_causes.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

// No command: the program's help or version, or the line saying what is
// missing.
int WithoutCommand(int argc, char** argv, const Backend& backend) {
  CLI::App app(
      "kdma_perf: where the throughput of a DMA channel goes, and tests of the card. Times "
      "many transfers: a sweep of sizes on one node with the per-request model fitted to "
      "it, or a run of one size on one node or several at once; tests a memory node, a "
      "loopback and the card's health.",
      "kdma_perf");
  std::string version = kPerfVersion;
  version.pop_back();
  app.set_version_flag("--version", version, "print the version and exit");
  app.set_help_flag("-h,--help", kPerfHelpFlagHelp);
  app.require_subcommand(0, 1);
  app.get_formatter()->column_width(26);
  // The throughput commands are listed as the program's subcommands, the
  // tests after them, each with a help of its own.
  for (size_t i = 0; i < kPerfCommandCount; i++)
    if (!kPerfCommands[i].test) app.add_subcommand(kPerfCommands[i].name, kPerfCommands[i].summary);
  app.footer(PerfTestsHelp());
  std::vector<const char*> words = WithHelpSpellings(argc, argv);
  try {
    app.parse(argc, words.data());
  } catch (const CLI::CallForHelp&) {
    // A command named after the help flag: that command's help.
    for (const CLI::App* sub : app.get_subcommands()) {
      std::string name = sub->get_name();
      char help[] = "--help";
      char* command_words[] = {&name[0], help, nullptr};
      return FindPerfCommand(name.c_str())->main(2, command_words, backend);
    }
    printf("%s", app.help().c_str());
    return kPerfStatusPassed;
  } catch (const CLI::CallForVersion& e) {
    printf("%s\n", e.what());
    return kPerfStatusPassed;
  } catch (const CLI::ParseError& e) {
    // A word in the command's place that is no command: CLI11 would list
    // every argument as unexpected.
    if (argc > 1 && words[1][0] != '-')
      return UsageError(Formatted(kPerfUnknownCommand, argv[1], PerfCommandList().c_str()));
    return UsageError(ParseErrorCause(app, e));
  }
  return UsageError(Formatted(kPerfNoCommand, PerfCommandList().c_str()));
}

}  // namespace

int PerfMain(int argc, char** argv, const Backend& backend) {
  const PerfCommandInfo* command = argc > 1 ? FindPerfCommand(argv[1]) : nullptr;
  if (command) return command->main(argc - 1, argv + 1, backend);
  return CheckStandardOutput(WithoutCommand(argc, argv, backend));
}
