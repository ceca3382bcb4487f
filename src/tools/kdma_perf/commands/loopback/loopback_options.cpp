#include <CLI/CLI.hpp>
#include <string>

#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/loopback/loopback.h"
#include "tools/kdma_perf/commands/loopback/loopback_messages.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_nodes.h"
#include "tools/kdma_perf/perf_settings.h"

int ParseLoopback(int argc, char** argv, LoopbackSettings* settings) {
  LoopbackSettings& s = *settings;
  CLI::App app(
      "kdma_perf loopback: for cards whose logic returns what an h2c channel takes on a c2h "
      "channel. Blocks of the seeded random stream go down H2C from one thread while another "
      "reads them back from C2H into poisoned buffers and compares them, so that the card's "
      "buffering is exercised.",
      "kdma_perf loopback");
  SetUpCommandApp(&app);
  app.add_option("H2C:C2H", s.pair, "the channels, as h2c_0:c2h_0")->required()->type_name("");
  AddSizeOption(&app, "--size", &s.size,
                "bytes of each block, up to 4Gi - 1 (k, M, G: 1000s; Ki, Mi, Gi: 1024s)", "64Ki");
  CLI::Option* count =
      app.add_option("--count", s.count,
                     "blocks to send and read back; 0: until interrupted (Ctrl-C), for a soak run")
          ->check(Between(0, 1000000000000ull))
          ->type_name("N")
          ->capture_default_str();
  CLI::Option* seconds =
      app.add_option("--time", s.seconds,
                     std::string("instead of --count: send blocks for this many seconds of the "
                                 "performance counter, then read back what was sent") +
                         kDurationUnitsHelp)
          ->transform(DurationUnits())
          ->check(::Seconds())
          ->type_name("SECONDS");
  count->excludes(seconds);
  seconds->excludes(count);
  app.add_option("--seed", s.seed, "seed of the random stream (0x hex); printed, for a replay")
      ->check(Between(0, UINT64_MAX))
      ->type_name("S")
      ->default_str("0x6b646d61");
  app.add_option("--show", s.show, "report the first N mismatches")
      ->check(Between(0, 1000000))
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--iodepth", s.iodepth,
                 "writes and reads in flight at once, each with its own buffer; the blocks are "
                 "still checked in the order of the stream")
      ->check(Between(1, kPerfDeepestQueue))
      ->type_name("N")
      ->capture_default_str();
  AddDeviceOptions(&app, &s);
  AddResultOptions(&app, &s, true);
  AddObserverOptions(&app, &s);
  app.footer("On the simulated card: kdma_sim --loopback h2c_0=c2h_0 -- perf loopback h2c_0:c2h_0");
  int parsed = ParseCommandApp(&app, argc, argv);
  if (parsed != kPerfGoOn) return parsed;
  size_t colon = s.pair.find(':');
  if (colon != std::string::npos) {
    s.h2c = s.pair.substr(0, colon);
    s.c2h = s.pair.substr(colon + 1);
  }
  if (!IsChannelName(s.h2c, NodeFlow::kHostToCard) || !IsChannelName(s.c2h, NodeFlow::kCardToHost))
    return UsageError(Formatted(kLoopbackNotAPair, s.pair.c_str()));
  if (s.json == "-" && s.junit == "-") return UsageError("only one of --json and --junit can be -");
  return kPerfGoOn;
}
