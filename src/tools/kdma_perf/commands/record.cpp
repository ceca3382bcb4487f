// kdma_perf record: a c2h channel's stream to a file, through a ring of
// host buffers between a thread on the card and one on the file.
#include <CLI/CLI.hpp>
#include <string>

#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/commands/stream.h"
#include "tools/kdma_perf/commands/stream_options.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/perf_console.h"

namespace {

// A recording's length is not one transfer's.
constexpr uint64_t kLargestRecording = 1000000000000000000ull;  // 1 EB

}  // namespace

int PerfRecordMain(int argc, char** argv, const Backend& backend) {
  StreamSettings s;
  s.record = true;
  CLI::App app(
      "kdma_perf record: the stream of a c2h channel to FILE. One thread reads chunks from the "
      "card into a ring of host buffers while another writes them to the file, so the card waits "
      "only when no buffer is free; both sides' rates and every wait are reported. Whatever ends "
      "the recording, FILE holds every chunk the card delivered before it, whole.",
      "kdma_perf record");
  SetUpCommandApp(&app);
  app.add_option("NODE", s.node, "the c2h channel, as c2h_0")->required()->type_name("");
  app.add_option("FILE", s.file, "the file to record to (made, or emptied)")
      ->required()
      ->type_name("");
  CLI::Option* size = app.add_option("--size", s.size,
                                     "bytes to record (k, M, G: 1000s; Ki, Mi, Gi: 1024s; 0x hex)")
                          ->transform(SizeInBytes(kLargestRecording))
                          ->type_name("SIZE");
  CLI::Option* seconds =
      app.add_option(
             "--time", s.seconds,
             std::string("instead of --size: record for this many seconds") + kDurationUnitsHelp)
          ->transform(DurationUnits())
          ->check(Seconds())
          ->type_name("SECONDS");
  size->excludes(seconds);
  seconds->excludes(size);
  app.add_flag("--verify", s.verify,
               "check each chunk against the loopback pattern (byte i of a chunk = i mod 256) as "
               "it is written");
  AddPatternOption(&app, &s.pattern_continues);
  std::string interval_text;
  AddStreamOptions(&app, &s, &interval_text);
  app.footer("On the simulated card: kdma_sim -- perf record c2h_0 capture.bin --size 64Mi");
  int parsed = ParseStream(&app, argc, argv, &s, interval_text);
  if (parsed == kPerfGoOn && s.size == 0 && s.seconds <= 0)
    parsed = UsageError("record needs --size or --time: how much to record");
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  return RunStream(s, backend);
}
