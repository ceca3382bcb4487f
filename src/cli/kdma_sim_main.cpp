// kdma_sim: runs the tool on a simulated card set up by card options.
//   kdma_sim [CARD OPTIONS] -- <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/sim/sim_card.h"

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    sim::PrintCardOptions(stdout);
    return 0;
  }
  int tool_start = 0;
  std::string error;
  if (!sim::SetUpFromOptions(argc, argv, 1, &tool_start, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // The tool sees our program name, then everything after "--".
  std::vector<char*> tool_argv;
  tool_argv.push_back(argv[0]);
  for (int i = tool_start; i < argc; i++) tool_argv.push_back(argv[i]);
  tool_argv.push_back(nullptr);
  int status = RunMain((int)tool_argv.size() - 1, tool_argv.data());
  sim::CloseTrace();
  return status;
}
