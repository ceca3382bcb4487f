// kdma_perf replay: a file played into an h2c channel, read ahead through
// a ring of host buffers by one thread while another writes to the card.
#include <CLI/CLI.hpp>
#include <string>

#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/commands/stream.h"
#include "tools/kdma_perf/commands/stream_options.h"
#include "tools/kdma_perf/common_options.h"

int PerfReplayMain(int argc, char** argv, const Backend& backend) {
  StreamSettings s;
  s.record = false;
  CLI::App app(
      "kdma_perf replay: FILE played into an h2c channel. One thread reads the file ahead into a "
      "ring of host buffers while another writes them to the card; the time the card waited for "
      "the disk is reported.",
      "kdma_perf replay");
  SetUpCommandApp(&app);
  app.add_option("FILE", s.file, "the file to play, as record wrote it")->required()->type_name("");
  app.add_option("NODE", s.node, "the h2c channel, as h2c_0")->required()->type_name("");
  app.add_option("--loop", s.loops,
                 "passes through the file, one after another; 0: until interrupted (Ctrl-C)")
      ->check(Between(0, 1000000000000ull))
      ->type_name("K")
      ->capture_default_str();
  std::string interval_text;
  AddStreamOptions(&app, &s, &interval_text);
  app.footer("On the simulated card: kdma_sim --memory-dir DIR -- perf replay capture.bin h2c_0");
  int parsed = ParseStream(&app, argc, argv, &s, interval_text);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  return RunStream(s, backend);
}
