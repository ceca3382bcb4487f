#include "tools/kdma_perf/perf_command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "tools/kdma_perf/command_table.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_nodes.h"

namespace {

constexpr uint64_t kLargestCount = 1000000000000ull;  // 10^12 transfers

// The operand is stored as one string, commas included; ParseThroughputCommand splits and checks
// it after the parse, once the command's own limits apply.
void AddNode(CLI::App* app, PerfSettings* s) {
  app->add_option("NODE", s->node,
                  "the DMA channel: c2h_0..c2h_3 (card to host, read) or h2c_0..h2c_3 (host to "
                  "card, written); a run takes several, c2h_0,c2h_1,h2c_0, a job each")
      ->required()
      ->type_name("");
}

// "c2h_0,c2h_1" as its words; an empty one stays, to be refused.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    words.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return words;
    start = comma + 1;
  }
}

// "1,4,16": each a depth from 1 to the deepest queue, none twice.
CLI::Validator DepthList(void) {
  const CLI::Validator depth = Between(1, kPerfDeepestQueue);
  return CLI::Validator(
      [depth](std::string& text) -> std::string {
        std::vector<uint64_t> seen;
        for (std::string item : SplitAtCommas(text)) {
          std::string why = depth(item);
          if (!why.empty()) return why;
          uint64_t value = std::stoull(item, nullptr, 0);
          if (std::find(seen.begin(), seen.end(), value) != seen.end())
            return Formatted(kPerfDepthTwice, item.c_str());
          seen.push_back(value);
        }
        return std::string();
      },
      "");
}

// The depths of a --iodepth list that DepthList passed.
std::vector<uint32_t> DepthsOf(const std::string& text) {
  std::vector<uint32_t> depths;
  for (const std::string& item : SplitAtCommas(text))
    depths.push_back((uint32_t)std::stoul(item, nullptr, 0));
  return depths;
}

// What both commands take, after their own; a sweep's --iodepth as typed
// into *depths.
void AddCommon(CLI::App* app, PerfSettings* s, std::string* depths) {
  CLI::Option* seconds =
      app->add_option("--time", s->seconds,
                      std::string("how long each size runs, in seconds of the performance counter "
                                  "(fractions allowed)") +
                          kDurationUnitsHelp)
          ->transform(DurationUnits())
          ->check(Seconds())
          ->type_name("SECONDS")
          ->capture_default_str();
  CLI::Option* transfers =
      app->add_option("--transfers", s->transfers,
                      "instead of --time: this many transfers at each size, failed ones included")
          ->check(Between(1, kLargestCount))
          ->type_name("N");
  seconds->excludes(transfers);
  transfers->excludes(seconds);
  app->add_option("--warmup", s->warmup,
                  "transfers before each size's counted ones, left out of every figure")
      ->check(Between(0, kLargestCount))
      ->type_name("N")
      ->capture_default_str();
  app->add_option("--address", s->address,
                  "offset on the node to position at before the first "
                  "transfer (0x hex allowed)")
      ->check(Between(0, UINT64_MAX))
      ->type_name("A")
      ->capture_default_str();
  app->add_option("--align", s->align,
                  "alignment of the host buffer in bytes, a power of two (default: the page size)")
      ->transform(PowerOfTwo())
      ->type_name("N");
  app->add_option("--cpu", s->cpus,
                  "pin the process to processor N; a run of several nodes takes a list, "
                  "N,N,...: job i on the i-th")
      ->delimiter(',')
      // One word, its list split at the commas: a word after it is the
      // node, as the usage line has it (--cpu 0 c2h_0).
      ->allow_extra_args(false)
      ->check(Between(0, 63))
      ->type_name("N");
  if (s->command == kPerfSweep)
    app->add_option("--iodepth", *depths,
                    "requests in flight at once, each with its own buffer; latency is each "
                    "request's own, submission to completion; a list, 1,4,16, measures each size "
                    "at each depth")
        ->check(DepthList())
        ->type_name("N")
        ->default_str("1");
  else
    app->add_option("--iodepth", s->iodepth,
                    "requests in flight at once, each with its own buffer; latency is each "
                    "request's own, submission to completion")
        ->check(Between(1, kPerfDeepestQueue))
        ->type_name("N")
        ->capture_default_str();
  app->add_flag("--eop", s->eop,
                "open a c2h node in end-of-packet flush mode: a read may end at a packet's end");
  app->add_flag("--verify", s->verify,
                "check c2h reads against the loopback pattern (byte i = i mod 256): a transfer "
                "that differs fails");
  AddPatternOption(app, &s->pattern_continues);
  app->add_option("--csv", s->csv, "write a CSV row per size to FILE (- standard output)")
      ->check(ResultPath())
      ->type_name("FILE");
  app->add_option("--plot", s->plot,
                  "draw MB/s and latency as SVG into FILE (- standard output): against size "
                  "(sweep), over the elapsed time (run)")
      ->check(ResultPath())
      ->type_name("FILE");
  AddDeviceOptions(app, s);
  AddResultOptions(app, s, true);
  AddObserverOptions(app, s);
}

}  // namespace

int ParseThroughputCommand(PerfCommand command, int argc, char** argv, PerfSettings* settings) {
  PerfSettings& s = *settings;
  s = PerfSettings();
  s.command = command;
  const PerfCommandInfo* info = FindPerfCommand(CommandName(command));
  CLI::App app(info->summary, std::string("kdma_perf ") + info->name);
  SetUpCommandApp(&app);
  AddNode(&app, &s);
  // --interval as it was typed, for the floor's message: its unit is gone
  // from the value the checks see.
  std::string interval_text;
  if (command == kPerfSweep) {
    AddSizeOption(&app, "--min", &s.min_size,
                  "the smallest size in bytes, up to 4Gi - 1 (k, M, G: 1000s; Ki, Mi, Gi: 1024s; "
                  "0x hex)",
                  "64");
    AddSizeOption(&app, "--max", &s.max_size, "the largest size at most", "64Mi");
    app.add_option("--steps", s.steps, "sizes per doubling, spaced geometrically")
        ->check(Between(1, kPerfLargestSteps))
        ->type_name("K")
        ->capture_default_str();
  } else {
    AddSizeOption(&app, "--size", &s.size, "the size of each transfer in bytes (as --min)", "1Mi");
    app.add_option("--interval", s.interval_seconds,
                   std::string("seconds of the performance counter between interval lines") +
                       kDurationUnitsHelp)
        ->transform(DurationUnits())
        ->transform(TypedText(&interval_text))
        ->check(Seconds())
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--interval-csv", s.interval_csv,
                   "write a CSV row per interval and job to FILE (- standard output): its own "
                   "bytes, transfers and failures, MB/s, and p50, p99 and largest latency")
        ->check(ResultPath())
        ->type_name("FILE");
  }
  std::string depths;
  AddCommon(&app, &s, &depths);
  app.footer(std::string("On the simulated card: kdma_sim --rate 1000 --latency-us 4 -- perf ") +
             info->name + " c2h_0");
  int parsed = ParseCommandApp(&app, argc, argv);
  if (parsed != kPerfGoOn) return parsed;
  if (!depths.empty()) {
    std::vector<uint32_t> list = DepthsOf(depths);
    s.iodepth = *std::max_element(list.begin(), list.end());
    if (list.size() > 1) s.iodepths = list;
  }
  s.command_line = CommandLineText(argc, argv);
  s.command_words = CommandLineWords(argc, argv);
  if (s.command == kPerfRun && s.interval_seconds < kPerfShortestInterval)
    return UsageError(
        Formatted(kPerfIntervalTooShort, interval_text.c_str(), kPerfShortestInterval));
  if (s.command == kPerfSweep && s.node.find(',') != std::string::npos)
    return UsageError(Formatted(kPerfSweepOneNode, s.node.c_str()));
  s.nodes = SplitAtCommas(s.node);
  if (s.command == kPerfSweep || s.nodes.size() < 2) s.nodes = {s.node};
  for (size_t i = 0; i < s.nodes.size(); i++) {
    if (!IsChannelName(s.nodes[i]))
      return UsageError(Formatted(kPerfNotAChannel, s.nodes[i].c_str()));
    for (size_t j = 0; j < i; j++)
      if (EqualsIgnoringCase(s.nodes[i].c_str(), s.nodes[j].c_str()))
        return UsageError(Formatted(kPerfNodeTwice, s.nodes[i].c_str()));
  }
  if (s.cpus.size() > s.nodes.size())
    return UsageError(Formatted(kPerfMoreProcessors, (unsigned long long)s.cpus.size(),
                                (unsigned long long)s.nodes.size()));
  s.cpu = s.nodes.size() == 1 && !s.cpus.empty() ? s.cpus[0] : -1;
  if (s.nodes.size() > 1 && !s.csv.empty()) return UsageError(kPerfOneNodeOutputs);
  if (s.command == kPerfSweep && s.min_size > s.max_size)
    return UsageError(Formatted(kPerfMinAboveMax, (unsigned long long)s.min_size,
                                (unsigned long long)s.max_size));
  int on_standard_output =
      (s.json == "-") + (s.csv == "-") + (s.plot == "-") + (s.interval_csv == "-");
  if (on_standard_output > 1)
    return UsageError(s.interval_csv == "-" ? kPerfTwoOnStandardOutputOfRun
                                            : kPerfTwoOnStandardOutput);
  if (on_standard_output > 0 && s.junit == "-") return UsageError(kPerfJunitOnStandardOutput);
  return kPerfGoOn;
}
