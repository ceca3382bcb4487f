// memtest's command line: its options, their checks, and the errors of a
// combination none of them catches alone.
#include <CLI/CLI.hpp>
#include <string>

#include "tools/kdma_perf/commands/memtest/memtest.h"
#include "tools/kdma_perf/commands/memtest/memtest_messages.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_nodes.h"
#include "tools/kdma_perf/perf_settings.h"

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
  app.add_option("--iodepth", s.iodepth,
                 "requests in flight at once: each pass writes the region, then reads it back, "
                 "in N pieces of it, each piece a request of its own")
      ->check(Between(1, kPerfDeepestQueue))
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
