/*
 * Runs perf either inside the test process, with its streams captured, or as a child started
 * through the simulator program. In-process, the card options are applied to the process's
 * simulated card first; for a child they travel on its command line.
 */
#include "support/perf_run.h"

#include <gtest/gtest.h>

#include <regex>

#include "backends/sim/sim_backend.h"
#include "tools/kdma_perf/perf_main.h"

namespace {

// The words of `kdma_sim CARD -- perf ARGS`.
std::vector<std::string> PerfOnSim(const std::vector<std::string>& card_options,
                                   const std::vector<std::string>& args) {
  // Options {--rate, 1} and args {-v} become: --rate 1 -- perf -v.
  std::vector<std::string> words = card_options;
  words.push_back("--");
  words.push_back("perf");
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

}  // namespace

ToolRun RunPerf(const std::vector<std::string>& card_options,
                const std::vector<std::string>& args) {
  std::string error;
  EXPECT_TRUE(sim::SetUpFromOptions(card_options, &error)) << error;
  sim::SetRecording(true);
  std::vector<std::string> words = {"kdma_perf"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change after this loop. The closing
  // null is not counted in argc.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return Captured([&] { return PerfMain((int)words.size(), argv.data(), SimBackend()); });
}

std::string KdmaPerfPath(void) { return KDMA_PERF_PATH; }

Child StartPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args) {
  return StartChild(KdmaSimPath(), PerfOnSim(card_options, args));
}

ToolRun RunPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args, int timeout_ms) {
  ProgramRun how;
  how.timeout_ms = timeout_ms;
  return RunProgram(KdmaSimPath(), PerfOnSim(card_options, args), how);
}

// The three attributes must stand together in this order to match, so a lone time attribute, with
// no timestamp after it, is kept.
std::string JunitWithoutRunFacts(const std::string& xml) {
  std::string out = std::regex_replace(
      xml, std::regex(" time=\"[^\"]*\" timestamp=\"[^\"]*\" hostname=\"[^\"]*\""), " time=\"T\"");
  return std::regex_replace(
      out, std::regex("    <properties>\n(      <property [^\n]*\n)*    </properties>\n"), "");
}
