// kdma_sim: runs the tool, or kdma_perf, on a simulated card set up by
// card options.
//   kdma_sim [CARD OPTIONS] -- <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]
//   kdma_sim [CARD OPTIONS] -- perf <kdma_perf arguments>
//   kdma_sim --help | -h | -? | /? | --version
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_card.h"
#include "sys/sys.h"
#include "tools/kdma_rw/run.h"
#include "tools/kdma_sim/sim_perf.h"

namespace {

#ifndef KDMA_VERSION
#define KDMA_VERSION "unknown"
#endif

// The program's own options stand alone, before any card option; after
// "--" the same words are the tool's.
bool IsAlone(int argc, char** argv, const char* word) {
  return argc == 2 && strcmp(argv[1], word) == 0;
}

void PrintHelp(FILE* stream) {
  fprintf(stream,
          "kdma_sim [CARD OPTIONS] -- <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]\n"
          "kdma_sim [CARD OPTIONS] -- perf <COMMAND> [OPTIONS]\n"
          "kdma_sim --help | --version\n"
          "runs kdma_rw's command line, or kdma_perf's after the word perf, on a simulated card\n"
          "set up by the card options (kdma_sim -- --help and kdma_sim -- perf --help show the\n"
          "programs' own help):\n");
  sim::PrintCardOptions(stream);
}

// The help as each system's users ask for it: --help, -h, and -? or /? as
// on Windows.
bool AsksForHelp(const char* word) {
  return strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "-?") == 0 ||
         strcmp(word, "/?") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && AsksForHelp(argv[1])) {
    PrintHelp(stdout);
    return 0;
  }
  if (IsAlone(argc, argv, "--version")) {
    printf("kdma_sim %s\n", KDMA_VERSION);
    return 0;
  }
  int tool_start = 0;
  std::string error;
  if (!sim::SetUpFromOptions(argc, argv, 1, &tool_start, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // No node is named "perf": the word picks kdma_perf.
  bool perf = tool_start < argc && strcmp(argv[tool_start], "perf") == 0;
  // The program sees our program name, then everything after "--" (and
  // after "perf"). kdma_rw's usage text names the program as its command
  // line starts: here with the card options and the "--" before it.
  std::string rw_name = std::string(argv[0]) + " [CARD OPTIONS] --";
  std::vector<char*> tool_argv;
  tool_argv.push_back(perf ? argv[0] : &rw_name[0]);
  for (int i = tool_start + (perf ? 1 : 0); i < argc; i++) tool_argv.push_back(argv[i]);
  tool_argv.push_back(nullptr);
  int argc_tool = (int)tool_argv.size() - 1;
  // Either program on the simulated card meets a closed pipe as it does.
  SysFailWritesToClosedPipes();
  // kill -USR1 asks for the figures so far; it ends nothing.
  SysAnswerProgressRequests();
  const Backend& card = SimBackend();
  int status = perf ? RunPerf(argc_tool, tool_argv.data(), card)
                    : RunMain(argc_tool, tool_argv.data(), card);
  sim::CloseTrace();
  return status;
}
