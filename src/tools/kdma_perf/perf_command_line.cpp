#include "tools/kdma_perf/perf_command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "core/ascii.h"

namespace {

constexpr uint64_t kLargestCount = 1000000000000ull;  // 10^12 transfers

// A number of seconds above 0 and at most kPerfLongestSeconds.
CLI::Validator Seconds(void) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        errno = 0;
        char* end = nullptr;
        double value = strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno != 0 || !(value > 0) ||
            !(value <= kPerfLongestSeconds))
          return Formatted("%s is not a number of seconds above 0 and at most %.0f", text.c_str(),
                           kPerfLongestSeconds);
        return std::string();
      },
      "");
}

CLI::Validator PowerOfTwo(void) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        errno = 0;
        char* end = nullptr;
        unsigned long long value = strtoull(text.c_str(), &end, 0);
        if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value == 0 ||
            (value & (value - 1)) != 0)
          return Formatted("%s is not a power of two", text.c_str());
        return std::string();
      },
      "");
}

// A size in bytes: a number (0x hex too) with an optional unit, k, M, G
// for powers of 1000 and Ki, Mi, Gi for powers of 1024.
// The help says what the validators take: their own texts are left out.
CLI::Option* SizeOption(CLI::App* app, const char* name, uint64_t* value, const char* what,
                        const char* default_text) {
  return app->add_option(name, *value, what)
      ->transform(CLI::AsSizeValue(true).description(""))
      ->check(CLI::Range((uint64_t)1, kPerfLargestSize).description(""))
      ->type_name("SIZE")
      ->default_str(default_text);
}

CLI::Validator Between(int64_t lowest, int64_t highest) {
  return CLI::Range(lowest, highest).description("");
}

void AddNode(CLI::App* app, PerfSettings* s) {
  app->add_option("NODE", s->node,
                  "the DMA channel: c2h_0..c2h_3 (card to host, read) or h2c_0..h2c_3 (host to "
                  "card, written); a run takes several, c2h_0,c2h_1,h2c_0, a job each")
      ->required()
      ->type_name("");
}

// What both commands take.
void AddCommon(CLI::App* app, PerfSettings* s) {
  CLI::Option* seconds =
      app->add_option("--time", s->seconds,
                      "how long each size runs, in seconds of the performance counter (fractions "
                      "allowed)")
          ->check(Seconds())
          ->type_name("SECONDS")
          ->capture_default_str();
  CLI::Option* transfers =
      app->add_option("--transfers", s->transfers,
                      "instead of --time: this many transfers at each size, failed ones included")
          ->check(CLI::Range((uint64_t)1, kLargestCount).description(""))
          ->type_name("N");
  seconds->excludes(transfers);
  transfers->excludes(seconds);
  app->add_option("--warmup", s->warmup,
                  "transfers before each size's counted ones, left out of every figure")
      ->check(CLI::Range((uint64_t)0, kLargestCount).description(""))
      ->type_name("N")
      ->capture_default_str();
  app->add_option("--device", s->device,
                  "use device N of those found, counted from 0 (default: the last one)")
      ->check(Between(0, 2147483647))
      ->type_name("N");
  app->add_option("--address", s->address,
                  "offset on the node to position at before the first "
                  "transfer (0x hex allowed)")
      ->type_name("A")
      ->capture_default_str();
  app->add_option("--align", s->align,
                  "alignment of the host buffer in bytes, a power of two (default: the page size)")
      ->check(PowerOfTwo())
      ->type_name("N");
  app->add_option("--cpu", s->cpus,
                  "pin the process to processor N; a run of several nodes takes a list, "
                  "N,N,...: job i on the i-th")
      ->delimiter(',')
      ->check(Between(0, 63))
      ->type_name("N");
  app->add_flag("--eop", s->eop,
                "open a c2h node in end-of-packet flush mode: a read may end at a packet's end");
  app->add_flag("--verify", s->verify,
                "check c2h reads against the loopback pattern (byte i = i mod 256): a transfer "
                "that differs fails");
  app->add_option("--timeout", s->timeout_ms,
                  "time limit of each driver request in milliseconds, 0 for none")
      ->check(Between(0, 2147483647))
      ->type_name("MS")
      ->capture_default_str();
  app->add_option("--json", s->json,
                  "write the results as a JSON document to FILE (- standard "
                  "output)")
      ->type_name("FILE");
  app->add_option("--csv", s->csv, "write a CSV row per size to FILE (- standard output)")
      ->type_name("FILE");
  app->add_option("--plot", s->plot,
                  "draw MB/s and latency against size as SVG into FILE (- standard output)")
      ->type_name("FILE");
  app->add_flag("--quiet", s->quiet, "no progress or result lines, only errors");
}

bool IsChannel(const std::string& node) {
  return node.size() > 4 && (EqualsIgnoringCaseN(node.c_str(), "c2h_", 4) ||
                             EqualsIgnoringCaseN(node.c_str(), "h2c_", 4));
}

// "c2h_0,c2h_1" as its nodes; an empty one stays, to be refused.
std::vector<std::string> SplitNodes(const std::string& text) {
  std::vector<std::string> nodes;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    nodes.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return nodes;
    start = comma + 1;
  }
}

}  // namespace

int ParsePerfCommandLine(int argc, char** argv, PerfSettings* settings) {
  PerfSettings& s = *settings;
  s = PerfSettings();
  CLI::App app(
      "kdma_perf: where the throughput of a DMA channel goes. Times many transfers on "
      "one node: a sweep of sizes with the per-request model fitted to it, or a run "
      "of one size.",
      "kdma_perf");
  std::string version = kPerfVersion;
  version.pop_back();
  app.set_version_flag("--version", version, "print the version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.require_subcommand(0, 1);
  app.get_formatter()->column_width(26);
  // The two tests have command lines of their own (perf/memtest.h,
  // perf/loopback.h): named here so that the program's help shows them.
  app.footer(
      "Tests:\n"
      "  memtest NODE            patterns written to a memory node and read back (memtest "
      "--help)\n"
      "  loopback H2C:C2H        the stream down an h2c channel and back from a c2h channel "
      "(loopback --help)");

  CLI::App* sweep = app.add_subcommand(
      "sweep",
      "transfers of doubling sizes, then the fitted model: overhead per request and "
      "bandwidth");
  sweep->set_help_flag("-h,--help", "print this help and exit");
  AddNode(sweep, &s);
  SizeOption(sweep, "--min", &s.min_size,
             "the smallest size in bytes, up to 4Gi - 1 (k, M, G: 1000s; Ki, Mi, Gi: 1024s; 0x "
             "hex)",
             "64");
  SizeOption(sweep, "--max", &s.max_size, "the largest size at most", "64Mi");
  sweep->add_option("--steps", s.steps, "sizes per doubling, spaced geometrically")
      ->check(Between(1, kPerfLargestSteps))
      ->type_name("K")
      ->capture_default_str();
  AddCommon(sweep, &s);
  sweep->footer("On the simulated card: kdma_sim --rate 1000 --latency-us 4 -- perf sweep c2h_0");

  CLI::App* run = app.add_subcommand(
      "run", "transfers of one size, with a line every interval and the latency percentiles");
  run->set_help_flag("-h,--help", "print this help and exit");
  AddNode(run, &s);
  SizeOption(run, "--size", &s.size, "the size of each transfer in bytes (as --min)", "1Mi");
  run->add_option("--interval", s.interval_seconds,
                  "seconds of the performance counter between interval lines")
      ->check(Seconds())
      ->type_name("SECONDS")
      ->capture_default_str();
  AddCommon(run, &s);
  run->add_option("--junit", s.junit, "write a JUnit report to FILE, a test case per node")
      ->type_name("FILE");
  run->footer("On the simulated card: kdma_sim --rate 1000 --latency-us 4 -- perf run c2h_0");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The help of the command given, or of the program's.
    printf("%s", app.help().c_str());
    return kPerfStatusPassed;
  } catch (const CLI::CallForVersion& e) {
    printf("%s\n", e.what());
    return kPerfStatusPassed;
  } catch (const CLI::ParseError& e) {
    // A word in the command's place that is no command: CLI11 would list
    // every argument as unexpected.
    if (!sweep->parsed() && !run->parsed() && argc > 1 && argv[1][0] != '-')
      return UsageError(Formatted(kPerfUnknownCommand, argv[1]));
    return UsageError(e.what());
  }
  if (sweep->parsed()) {
    s.command = kPerfSweep;
  } else if (run->parsed()) {
    s.command = kPerfRun;
  } else {
    return UsageError(kPerfNoCommand);
  }
  if (s.command == kPerfSweep && s.node.find(',') != std::string::npos)
    return UsageError(Formatted(kPerfSweepOneNode, s.node.c_str()));
  s.nodes = SplitNodes(s.node);
  if (s.command == kPerfSweep || s.nodes.size() < 2) s.nodes = {s.node};
  for (size_t i = 0; i < s.nodes.size(); i++) {
    if (!IsChannel(s.nodes[i])) return UsageError(Formatted(kPerfNotAChannel, s.nodes[i].c_str()));
    for (size_t j = 0; j < i; j++)
      if (EqualsIgnoringCase(s.nodes[i].c_str(), s.nodes[j].c_str()))
        return UsageError(Formatted(kPerfNodeTwice, s.nodes[i].c_str()));
  }
  if (s.cpus.size() > s.nodes.size())
    return UsageError(Formatted(kPerfMoreProcessors, (unsigned long long)s.cpus.size(),
                                (unsigned long long)s.nodes.size()));
  s.cpu = s.nodes.size() == 1 && !s.cpus.empty() ? s.cpus[0] : -1;
  if (s.nodes.size() > 1 && (!s.csv.empty() || !s.plot.empty()))
    return UsageError(kPerfOneNodeOutputs);
  if (s.command == kPerfSweep && s.min_size > s.max_size)
    return UsageError(Formatted(kPerfMinAboveMax, (unsigned long long)s.min_size,
                                (unsigned long long)s.max_size));
  int on_standard_output = (s.json == "-") + (s.csv == "-") + (s.plot == "-");
  if (on_standard_output > 1) return UsageError(kPerfTwoOnStandardOutput);
  if (on_standard_output > 0 && s.junit == "-") return UsageError(kPerfJunitOnStandardOutput);
  return kPerfGoOn;
}
