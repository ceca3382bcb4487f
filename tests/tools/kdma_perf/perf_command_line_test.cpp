// kdma_perf's command line and set-up: the help and version, a bad command
// line (one line saying why, the hint, status 2, the device untouched),
// and set-up failures (one line, status 2, the JSON of what happened).
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/file_card.h"
#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

// RunPerf runs the program inside the test process, as the processor test below shows by reading
// its own affinity afterwards. The simulated card is therefore state the tests share, and it is
// reset when each test ends so that one test's card does not carry over into the next.
class PerfCommandLine : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// The tests compare the whole of standard error, so the hint carries its own line end. It follows
// a command line that was refused; the set-up failures further down are expected without it.
const std::string kHint = "Run with --help for more information.\n";
// The tail of every refused size. A case puts the option, a colon, the value as typed and a space
// before it. The limit is 2^32 - 1, so 4Gi, which is 4294967296, is refused for being one byte too
// large.
const std::string kNotASize =
    "is not a size from 1 to 4294967295 bytes (k, M, G: 1000s; Ki, Mi, Gi: 1024s; 0x hex)";

// The lines of `text`, each with its line end.
std::vector<std::string> Lines(const std::string& text) {
  // Empty text gives an empty vector, so a caller that takes element 0 relies on there being
  // output.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A found line end is stepped over so that it stays with its line, and a last line without one
    // runs to the end of the text. "a\nb" gives "a\n" and then "b". Either way `end` lies past
    // `start`, which is what ends the loop.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Matches a complete line, not a part of one. The line end is added here, so callers pass the text
// without it; a longer line that merely contains the text does not match, nor does an unterminated
// last line.
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text))
    if (l == line + "\n") return true;
  return false;
}

TEST_F(PerfCommandLine, BadCommandLinesGetOneLineAndTheHint) {
  const struct {
    std::vector<std::string> args;
    std::string cause;
  } cases[] = {
      {{},
       "a command is needed: the commands are sweep, run, memtest, loopback, record, replay, "
       "doctor, "
       "devices and reg"},
      {{"swep", "c2h_0"},
       "unknown command swep: the commands are sweep, run, memtest, loopback, record, replay, "
       "doctor, "
       "devices and reg"},
      {{"c2h_0"},
       "unknown command c2h_0: the commands are sweep, run, memtest, loopback, record, replay, "
       "doctor, "
       "devices and reg"},
      {{"-x"}, "kdma_perf has no option -x"},
      {{"--bogus", "sweep"}, "kdma_perf has no option --bogus"},
      {{"sweep"}, "sweep needs its NODE"},
      {{"run"}, "run needs its NODE"},
      {{"run", "--quiet"}, "run needs its NODE"},
      {{"sweep", "user"}, "NODE must be a DMA channel, c2h_N (read) or h2c_N (write), not user"},
      {{"run", "c2h_"}, "NODE must be a DMA channel, c2h_N (read) or h2c_N (write), not c2h_"},
      // What is left over: the first word of it, as given.
      {{"sweep", "c2h_0", "h2c_0"}, "unexpected argument h2c_0: sweep takes one NODE"},
      {{"sweep", "c2h_0", "-5", "x"}, "unexpected argument -5: sweep takes one NODE"},
      {{"doctor", "c2h_0"}, "unexpected argument c2h_0: doctor takes options only"},
      {{"sweep", "c2h_0", "--bogus"}, "sweep has no option --bogus"},
      {{"sweep", "c2h_0", "-q", "--bogus"}, "sweep has no option -q"},
      {{"run", "c2h_0", "--min", "64"}, "run has no option --min"},
      {{"run", "c2h_0", "--min=64"}, "run has no option --min"},
      {{"sweep", "c2h_0", "--size", "64"}, "sweep has no option --size"},
      {{"run", "c2h_0", "--timeout"}, "--timeout needs a value"},
      {{"sweep", "c2h_0", "--max", "64", "--max", "128"}, "--max can be given once"},
      {{"sweep", "c2h_0", "--json", "a.json", "--json", "b.json"}, "--json can be given once"},
      {{"sweep", "c2h_0", "--quiet=abc"}, "--quiet takes no value"},
      {{"run", "c2h_0", "--time", "1", "--transfers", "5"},
       "--time and --transfers cannot both be given"},
      // Sizes: a number of bytes with its unit, from 1 to the largest transfer.
      {{"sweep", "c2h_0", "--min", "0"}, "--min: 0 " + kNotASize},
      {{"sweep", "c2h_0", "--max", "4Gi"}, "--max: 4Gi " + kNotASize},
      {{"sweep", "c2h_0", "--min", "-1"}, "--min: -1 " + kNotASize},
      {{"sweep", "c2h_0", "--min", "-1k"}, "--min: -1k " + kNotASize},
      {{"sweep", "c2h_0", "--min", "1.5k"}, "--min: 1.5k " + kNotASize},
      {{"sweep", "c2h_0", "--min", "64 bytes"}, "--min: 64 bytes " + kNotASize},
      {{"sweep", "c2h_0", "--max", "99999999999Gi"}, "--max: 99999999999Gi " + kNotASize},
      {{"run", "c2h_0", "--size", "0"}, "--size: 0 " + kNotASize},
      {{"run", "c2h_0", "--size", "2.5M"}, "--size: 2.5M " + kNotASize},
      {{"sweep", "c2h_0", "--min", "2k", "--max", "1k"}, "--min 2000 is above --max 1000"},
      // Whole numbers in their ranges; a negative one is refused, not wrapped.
      {{"sweep", "c2h_0", "--steps", "0"}, "--steps: 0 is not a whole number from 1 to 64"},
      {{"sweep", "c2h_0", "--steps", "65"}, "--steps: 65 is not a whole number from 1 to 64"},
      {{"sweep", "c2h_0", "--steps", "1.5"}, "--steps: 1.5 is not a whole number from 1 to 64"},
      {{"run", "c2h_0", "--transfers", "0"},
       "--transfers: 0 is not a whole number from 1 to 1000000000000"},
      {{"run", "c2h_0", "--warmup", "-1"},
       "--warmup: -1 is not a whole number from 0 to 1000000000000"},
      {{"run", "c2h_0", "--cpu", "64"}, "--cpu: 64 is not a whole number from 0 to 63"},
      {{"run", "c2h_0", "--cpu", "x"}, "--cpu: x is not a whole number from 0 to 63"},
      {{"run", "c2h_0", "--device", "-1"},
       "--device: -1 is not a whole number from 0 to 2147483647"},
      {{"run", "c2h_0", "--device", "1.0"},
       "--device: 1.0 is not a whole number from 0 to 2147483647"},
      {{"run", "c2h_0", "--device", "99999999999"},
       "--device: 99999999999 is not a whole number from 0 to 2147483647"},
      {{"run", "c2h_0", "--timeout", "-5"},
       "--timeout: -5 is not a whole number from 0 to 2147483647"},
      {{"run", "c2h_0", "--timeout", "5ms"},
       "--timeout: 5ms is not a whole number from 0 to 2147483647"},
      {{"sweep", "c2h_0", "--address", "-1"},
       "--address: -1 is not a whole number from 0 to 18446744073709551615"},
      {{"run", "c2h_0", "--address", " -0x10"},
       "--address:  -0x10 is not a whole number from 0 to 18446744073709551615"},
      {{"sweep", "c2h_0", "--address", "0x10q"},
       "--address: 0x10q is not a whole number from 0 to 18446744073709551615"},
      {{"sweep", "c2h_0", "--address", "18446744073709551616"},
       "--address: 18446744073709551616 is not a whole number from 0 to 18446744073709551615"},
      {{"run", "c2h_0", "--time", "0"},
       "--time: 0 is not a number of seconds above 0 and at most 1000000"},
      {{"run", "c2h_0", "--time", "1e7"},
       "--time: 1e7 is not a number of seconds above 0 and at most 1000000"},
      {{"run", "c2h_0", "--time", "soon"},
       "--time: soon is not a number of seconds above 0 and at most 1000000"},
      {{"run", "c2h_0", "--interval", "-1"},
       "--interval: -1 is not a number of seconds above 0 and at most 1000000"},
      // With a unit, the limits are the same; an unknown unit is not a number.
      {{"run", "c2h_0", "--time", "12d"},
       "--time: 12d is not a time above 0 and at most 1000000 s"},
      {{"run", "c2h_0", "--interval", "0ms"},
       "--interval: 0ms is not a time above 0 and at most 1000000 s"},
      {{"run", "c2h_0", "--time", "5min"},
       "--time: 5min is not a number of seconds above 0 and at most 1000000"},
      {{"run", "c2h_0", "--time", "0x1h"},
       "--time: 0x1h is not a number of seconds above 0 and at most 1000000"},
      {{"loopback", "h2c_0:c2h_0", "--time", "2000000s"},
       "--time: 2000000s is not a time above 0 and at most 1000000 s"},
      {{"run", "c2h_0", "--interval", "1e-6"},
       "--interval: 1e-6 is shorter than 0.001 s, the shortest interval a line can mean"},
      {{"run", "c2h_0,h2c_0", "--interval", "0.0009"},
       "--interval: 0.0009 is shorter than 0.001 s, the shortest interval a line can mean"},
      // With a unit, the floor's message shows what was typed.
      {{"run", "c2h_0", "--interval", "0.5ms"},
       "--interval: 0.5ms is shorter than 0.001 s, the shortest interval a line can mean"},
      {{"run", "c2h_0", "--align", "3"}, "--align: 3 is not a power of two"},
      {{"run", "c2h_0", "--align", "0"}, "--align: 0 is not a power of two"},
      {{"run", "c2h_0", "--align", "3Ki"}, "--align: 3Ki is not a power of two"},
      {{"sweep", "c2h_0", "--json", "-", "--plot", "-"},
       "only one of --json, --csv and --plot can be -"},
      // An empty path would otherwise be taken for no file at all.
      {{"sweep", "c2h_0", "--json", ""},
       "--json: an empty path names no file (- is standard output)"},
      {{"run", "c2h_0", "--csv", ""}, "--csv: an empty path names no file (- is standard output)"},
      {{"sweep", "c2h_0", "--plot", ""},
       "--plot: an empty path names no file (- is standard output)"},
      {{"memtest", "user", "--junit", ""},
       "--junit: an empty path names no file (- is standard output)"},
      {{"loopback", "h2c_0:c2h_0", "--json", ""},
       "--json: an empty path names no file (- is standard output)"},
      {{"doctor", "--json", ""}, "--json: an empty path names no file (- is standard output)"},
      {{"run", "c2h_0", "--log", ""}, "--log: an empty path names no file"},
      {{"memtest", "user", "--metrics", ""}, "--metrics: an empty path names no file"},
      {{"doctor", "--log", ""}, "--log: an empty path names no file"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    sim::Reset();
    ToolRun run = RunPerf({}, c.args);
    EXPECT_EQ(run.status, 2) << line;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_EQ(run.err, "Error: " + c.cause + "\n" + kHint) << line;
    EXPECT_TRUE(sim::Calls().empty()) << line;
  }
}

TEST_F(PerfCommandLine, HelpOfTheProgramAndOfEachCommand) {
  const struct {
    std::vector<std::string> args;
    // A selection of lines that must appear, in no particular order, rather than the whole help.
    // Neighbouring literals join into one line, so an entry split over two source lines still
    // stands for a single line of output, and its column spacing counts.
    std::vector<std::string> lines;
  } cases[] = {
      {{"--help"},
       {"Usage: kdma_perf [OPTIONS] [SUBCOMMAND]",
        "  --version               print the version and exit",
        "  -h,--help               print this help and exit; -? and /? too",
        "  memtest NODE            patterns written to a memory node and read back (memtest "
        "--help)",
        "  loopback H2C:C2H        the stream down an h2c channel and back from a c2h channel "
        "(loopback --help)"}},
      {{"memtest", "--help"},
       {"Usage: kdma_perf memtest [OPTIONS] NODE",
        "  --passes N=1            run every pattern N times (each pass shifts it)"}},
      {{"loopback", "-h"},
       {"Usage: kdma_perf loopback [OPTIONS] H2C:C2H",
        "  --seed S=0x6b646d61     seed of the random stream (0x hex); printed, for a replay"}},
      {{"-h"}, {"Usage: kdma_perf [OPTIONS] [SUBCOMMAND]"}},
      {{"sweep", "--help"},
       {"Usage: kdma_perf sweep [OPTIONS] NODE",
        "  --max SIZE=64Mi         the largest size at most",
        "  --steps K=1             sizes per doubling, spaced geometrically",
        "  --warmup N=8            transfers before each size's counted ones, left out of every "
        "figure",
        "  --quiet                 no progress or result lines, only errors"}},
      // Help wins over what else the line holds, the missing NODE too.
      {{"run", "--bogus", "-h"},
       {"Usage: kdma_perf run [OPTIONS] NODE",
        "  --size SIZE=1Mi         the size of each transfer in bytes (as --min)",
        "  --interval SECONDS=1    seconds of the performance counter between interval lines; "
        "or with a unit: 500ms, 90s, 30m, 24h, 7d"}},
  };
  for (const auto& c : cases) {
    ToolRun run = RunPerf({}, c.args);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_EQ(run.err, "") << c.args[0];
    // HasLine wants the exact line, so a changed default such as 64Mi, a reworded description or a
    // wrapped line fails here.
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(run.out, line)) << line;
    EXPECT_TRUE(sim::Calls().empty());
  }
  // Each command's help names every option it takes.
  ToolRun sweep = RunPerf({}, {"sweep", "-h"});
  ToolRun run = RunPerf({}, {"run", "-h"});
  // Only options that both sweep and run take belong in this list, since each is looked up in both
  // helps. --size and --min are left out because one of the two commands refuses them.
  for (const char* option :
       {"--time", "--transfers", "--warmup", "--device", "--address", "--align", "--cpu", "--eop",
        "--verify", "--timeout", "--json", "--csv", "--plot", "--quiet"}) {
    // The two spaces before and the one after pin the name to the start of an option's entry.
    // Without the trailing space, --time would be found in the entry of --timeout even if its own
    // were gone.
    EXPECT_NE(sweep.out.find(std::string("  ") + option + " "), std::string::npos) << option;
    EXPECT_NE(run.out.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
}

// The platforms' ways of asking for help: the help alone on standard
// output, status 0, the card untouched; after a command, its help.
TEST_F(PerfCommandLine, HelpSpellingsPrintTheHelpAlone) {
  // The pieces join into one long line with a single line end at its close, which is the form in
  // which Lines returns the first line of the output.
  const std::string program =
      "kdma_perf: where the throughput of a DMA channel goes, and tests of the card. Times many "
      "transfers: a sweep of sizes on one node with the per-request model fitted to it, or a run "
      "of one size on one node or several at once; tests a memory node, a loopback and the "
      "card's health.\n";
  const struct {
    std::vector<std::string> args;
    // The expected first line with its line end. Left empty, it is not checked and the case rests
    // on the comparison with `same_as` alone.
    std::string first_line;
    // The plain spelling whose output this one must reproduce in full. The program's own spellings
    // point to --help, those given after a command to that command's help.
    std::vector<std::string> same_as;
  } cases[] = {
      {{"--help"}, program, {"--help"}},
      {{"-h"}, program, {"--help"}},
      {{"-?"}, program, {"--help"}},
      {{"/?"}, program, {"--help"}},
      {{"run", "/?"},
       "transfers of one size, on one node or several at once, with a line every interval and the "
       "latency percentiles\n",
       {"run", "--help"}},
      {{"run", "-?"}, "", {"run", "--help"}},
      {{"run", "c2h_0", "--bogus", "/?"}, "", {"run", "--help"}},
      {{"sweep", "-?"},
       "transfers of doubling sizes, then the fitted model: overhead per request and bandwidth\n",
       {"sweep", "--help"}},
      {{"memtest", "/?"}, "", {"memtest", "--help"}},
      {{"loopback", "-?"}, "", {"loopback", "--help"}},
      {{"doctor", "/?"}, "", {"doctor", "--help"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    sim::Reset();
    ToolRun run = RunPerf({}, c.args);
    EXPECT_EQ(run.status, 0) << line;
    EXPECT_EQ(run.err, "") << line;
    if (!c.first_line.empty()) {
      EXPECT_EQ(Lines(run.out)[0], c.first_line) << line;
    }
    // A second run supplies the expected text, so the table need not hold any help in full. The
    // case of --help itself compares two runs of the same words, which must print the same.
    EXPECT_EQ(run.out, RunPerf({}, c.same_as).out) << line;
    EXPECT_TRUE(sim::Calls().empty()) << line;
  }
  // The program itself, as a user runs it.
  ToolRun built = RunProgram(KdmaPerfPath(), {"/?"});
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(Lines(built.out)[0], program);
}

// The checks refuse in our words what the conversions could not read;
// what they read, they read as before: units, 0x hex, 0 octal, a plus sign
// and white space before the number.
TEST_F(PerfCommandLine, NumbersAreReadAsTheyAlwaysWere) {
  const std::string path = TestDir() + "/settings.json";
  // One run carries many spellings at once. 1KB is 1000 bytes and 0x800 is 2048, so the smallest
  // size stays below the largest as the program demands; 010 is octal for 8, and " 0x10" and 0x10
  // are both 16. The results are read from the JSON's settings, which hold the converted numbers
  // and not the words typed.
  ToolRun run = RunPerf(
      {"--rate", "1000"},
      {"sweep",     "c2h_0",    "--min",   "1KB",       "--max",   "0x800",    "--transfers",
       "1",         "--warmup", "010",     "--address", " 0x10",   "--device", "0",
       "--timeout", "0x10",     "--steps", "+1",        "--quiet", "--json",   path});
  ASSERT_EQ(run.status, 0) << run.err;
  Json settings = Json::parse(ReadBytes(path))["settings"];
  EXPECT_EQ(settings["min"], 1000);
  EXPECT_EQ(settings["max"], 2048);
  EXPECT_EQ(settings["warmup"], 8);
  EXPECT_EQ(settings["address"], 16);
  EXPECT_EQ(settings["device"], 0);
  EXPECT_EQ(settings["timeout_ms"], 16);
  EXPECT_EQ(settings["steps"], 1);

  // The usage line's order, options before the node: --cpu takes one word
  // (its list split at the commas), and --align a size as sizes are given.
  run = RunPerf({}, {"run", "--cpu", "0", "--align", "4Ki", "c2h_0", "--transfers", "1", "--quiet",
                     "--json", path});
  // Stops the test when the run failed, because the settings read next would then not be those of
  // this command line.
  ASSERT_EQ(run.status, 0) << run.err;
  settings = Json::parse(ReadBytes(path))["settings"];
  EXPECT_EQ(settings["cpu"], 0);
  // 4Ki is 4 x 1024 = 4096, a power of two as --align requires; 3Ki, or 3072, is refused in the
  // table of bad command lines.
  EXPECT_EQ(settings["align"], 4096);
}

TEST_F(PerfCommandLine, TimesWithAUnitRunAsTheirSeconds) {
  // On the simulated link, 1500ms and 500ms are 1.5 s and 0.5 s to the
  // byte: the lines, the summary and the JSON's settings.
  const std::vector<std::string> link = {"--rate", "1000", "--latency-us", "4"};
  // Two files, so that the settings of both runs are still there to be compared after the second
  // one has ended.
  const std::string with_units = TestDir() + "/units.json", bare = TestDir() + "/bare.json";
  ToolRun units = RunPerf(
      link, {"run", "c2h_0", "--time", "1500ms", "--interval", "500ms", "--json", with_units});
  ToolRun seconds =
      RunPerf(link, {"run", "c2h_0", "--time", "1.5", "--interval", "0.5", "--json", bare});
  EXPECT_EQ(units.status, 0);
  EXPECT_EQ(units.err, "");
  // The line gives the times in seconds whatever unit was typed: 1500ms is printed as 1.5 s. Only
  // the messages that refuse a value repeat it as it was given.
  EXPECT_TRUE(HasLine(units.out,
                      "size 1 MiB; warm-up transfers 8, then transfers for 1.5 s; a line every "
                      "0.5 s"))
      << units.out;
  // The output holds measured figures, yet it can be compared whole: the rate and latency are
  // those set for the simulated link and are the same in both runs, so a difference would come
  // from how the times were read.
  EXPECT_EQ(units.out, seconds.out);
  Json settings = Json::parse(ReadBytes(with_units))["settings"];
  Json bare_settings = Json::parse(ReadBytes(bare))["settings"];
  // This setting is the path of the run's own JSON file, the one value that has to differ between
  // the two runs. It is taken out of both before they are compared.
  settings.erase("json");
  bare_settings.erase("json");
  EXPECT_EQ(settings, bare_settings);
  // Compared exactly, not within a tolerance. 1.5 and 0.5 have exact binary forms, so the
  // conversion from milliseconds must not leave a rounding error.
  EXPECT_EQ(settings["time"], 1.5);
  EXPECT_EQ(settings["interval"], 0.5);
  // loopback's --time too.
  ToolRun loopback = RunPerf({"--loopback", "h2c_0=c2h_0", "--rate", "1000"},
                             {"loopback", "h2c_0:c2h_0", "--time", "2ms", "--json", with_units});
  EXPECT_EQ(loopback.status, 0) << loopback.err;
  // The loopback run has written over the first file, which is harmless as its settings were
  // copied out above. 2ms must become the very same double as the literal 0.002.
  EXPECT_EQ(Json::parse(ReadBytes(with_units))["settings"]["time"], 0.002);
}

TEST_F(PerfCommandLine, EveryCommandTakesTheCommonOptionsWithOneHelpText) {
  // Every command's results are test cases: a sweep's sizes too.
  const struct {
    std::string command;
    // Whether the command's help is expected to show --junit. The check compares for equality, so
    // false would demand that the line is absent, not merely leave it unchecked.
    bool junit;
  } commands[] = {{"sweep", true}, {"run", true}, {"memtest", true}, {"loopback", true}};
  // Each entry is a complete line of help, and the same text is looked up for all the commands. A
  // command that words a common option in its own way fails here.
  const std::vector<std::string> lines = {
      "  --device N              use device N of those found, counted from 0 (default: the last "
      "one)",
      "  --timeout MS=0          time limit of each driver request in milliseconds, 0 for none",
      "  --json FILE             write the results as a JSON document to FILE (- standard "
      "output)",
      "  --quiet                 no progress or result lines, only errors"};
  // The text names what a test case is for each command, doctor included, so a command that gains
  // the option or reports something else changes this one line for all of them.
  const std::string junit =
      "  --junit FILE            write a JUnit report to FILE, a test case per size (sweep), node "
      "(run), pattern (memtest), loopback or check (doctor) (- standard output)";
  for (const auto& c : commands) {
    ToolRun run = RunPerf({}, {c.command, "--help"});
    EXPECT_EQ(run.status, 0) << c.command;
    for (const std::string& line : lines) EXPECT_TRUE(HasLine(run.out, line)) << c.command << line;
    EXPECT_EQ(HasLine(run.out, junit), c.junit) << c.command;
  }
}

TEST_F(PerfCommandLine, VersionOfTheProject) {
  ToolRun run = RunPerf({}, {"--version"});
  EXPECT_EQ(run.status, 0);
  // KDMA_VERSION is a string literal that the preprocessor puts between the two others, so the
  // tests and the program must be built with the same value of it.
  EXPECT_EQ(run.out, "kdma_perf " KDMA_VERSION "\n");
  EXPECT_EQ(run.err, "");
  // The built programs: kdma_perf itself, and through kdma_sim.
  for (const ToolRun& program :
       {RunProgram(KdmaPerfPath(), {"--version"}), RunPerfChild({}, {"--version"})}) {
    EXPECT_EQ(program.status, 0);
    EXPECT_EQ(program.out, "kdma_perf " KDMA_VERSION "\n");
    EXPECT_EQ(program.err, "");
  }
}

TEST_F(PerfCommandLine, TheProgramRunsOnTheSystemsCard) {
  // A named object, so it lives until the test ends and is still there while the separate program
  // runs.
  FileCard card(TestDir());
  ToolRun run = RunProgram(KdmaPerfPath(), {"sweep", "c2h_0", "--max", "128", "--transfers", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The searched text is a piece of a table row: the unit of the size, the padding and the
  // transfer count of 2. It should occur in two rows, one for each size up to 128 bytes. The
  // number of spaces is part of the match, so a change of column width breaks it.
  EXPECT_EQ(CountLinesWith(run.out, " B           2 "), 2u) << run.out;
}

TEST_F(PerfCommandLine, SetUpFailuresGetOneLineStatusTwoAndTheJson) {
  const std::string path = NodePath("c2h_0");
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::string cause;
    // Whether the failure came after a device had been chosen. Asking for device 2 of 2 finds
    // none, as they count from 0, and leaves the JSON's device null; a node that cannot be opened,
    // such as c2h_7, fails on a device that is already known and reported.
    bool device_found;
    // The default lets a case end at `device_found`. Only the case with no card at all sets it,
    // with its own line end, as it is appended to the expected text unchanged.
    std::string hint = "";  // the line after the cause's
  } cases[] = {
      {{"--no-enumeration"},
       {"sweep", "c2h_0"},
       "the device enumeration cannot start: error 87 (a parameter was refused)",
       false},
      {{"--devices", "0"},
       {"sweep", "c2h_0"},
       "no device found",
       false,
       "No card found: is its driver installed? See the README, \"Finding the card\"\n"},
      {{"--devices", "2"},
       {"sweep", "c2h_0", "--device", "2"},
       "device 2 not found (2 found)",
       false},
      {{"--open-error", "c2h_0=5"},
       {"sweep", "c2h_0"},
       "cannot open " + path + ": error 5 (access denied)",
       true},
      {{},
       {"run", "c2h_7"},
       "cannot open " + NodePath("c2h_7") + ": error 2 (the file or node does not exist)",
       true},
      {{"--seek-error", "c2h_0=87"},
       {"run", "c2h_0", "--address", "0x10"},
       "cannot position " + path + " at 0x10: error 87 (a parameter was refused)",
       true},
      {{"--alloc-limit", "1000"},
       {"sweep", "c2h_0", "--max", "4Ki", "--align", "512"},
       "cannot allocate a host buffer of 4096 bytes aligned to 512: error 8",
       true},
      {{"--path-length", "300"},
       {"sweep", "c2h_0"},
       "the path of node c2h_0 is longer than 260 characters",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string json = TestDir() + "/setup.json";
    const std::string csv = TestDir() + "/setup.csv";
    std::vector<std::string> args = c.args;
    // Both outputs are asked for in every case, as each failure must still leave a document
    // behind. The cases reuse the same two paths and read them back before the next run writes
    // them again.
    args.insert(args.end(), {"--json", json, "--csv", csv});
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.cause + "\n" + c.hint);
    // Nothing is transferred, and what was acquired is released.
    EXPECT_TRUE(CallsNamed("ReadFile").empty());
    // The cases fail at different depths. A refused seek comes when the node is already open and a
    // refused buffer later than the enumeration, so these counts hold only if each way out gives
    // back what was taken before it.
    EXPECT_EQ(sim::OpenHandles(), 0);
    EXPECT_EQ(sim::OpenDeviceInfoSets(), 0);
    Json doc = Json::parse(ReadBytes(json));
    // The JSON carries the bare cause, without the "Error: " before it or the hint after it.
    EXPECT_EQ(doc["error"], c.cause);
    EXPECT_EQ(doc["status"], 2);
    // An empty array rather than null or a missing key, so a reader can go through the results
    // without a special case for failed runs.
    EXPECT_EQ(doc["results"], Json::array());
    EXPECT_EQ(doc["device"].is_null(), !c.device_found);
    // Compares the place just past the first line end with the size of the file; any row after the
    // header would make the file longer.
    EXPECT_EQ(ReadBytes(csv).find('\n') + 1, ReadBytes(csv).size());  // the header alone
  }
}

TEST_F(PerfCommandLine, AnOutputFileThatCannotBeOpenedStopsTheRunBeforeTheDevice) {
  // The JSON path can be written and the CSV path cannot, since its folder is missing. That shows
  // one output's failure being reported through the other.
  const std::string json = TestDir() + "/ok.json";
  ToolRun run = RunPerf({}, {"sweep", "c2h_0", "--json", json, "--csv", "/nonexistent/x.csv"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "Error: cannot open /nonexistent/x.csv for writing: error 3 (the folder does not exist)\n");
  // The outputs are opened ahead of the enumeration, so a mistyped path costs no time on the card.
  EXPECT_TRUE(sim::Calls().empty());
  EXPECT_EQ(Json::parse(ReadBytes(json))["error"],
            "cannot open /nonexistent/x.csv for writing: error 3 (the folder does not exist)");
}

TEST_F(PerfCommandLine, DevicesAreCountedFromZeroAndTheLastIsTheDefault) {
  const struct {
    std::vector<std::string> args;
    // The index expected to be chosen among the three simulated devices. Without --device that is
    // 2, the last when counting from 0.
    uint32_t device;
  } cases[] = {
      {{}, 2},
      {{"--device", "0"}, 0},
      {{"--device", "1"}, 1},
  };
  for (const auto& c : cases) {
    const std::string json = TestDir() + "/device.json";
    std::vector<std::string> args = {"run", "c2h_0", "--transfers", "1", "--json", json};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunPerf({"--devices", "3"}, args);
    EXPECT_EQ(run.status, 0);
    Json doc = Json::parse(ReadBytes(json));
    // The device the run chose, as its path. It is filled in even when the option was not given,
    // unlike the setting checked below.
    EXPECT_EQ(doc["device"], DevicePath(c.device));
    EXPECT_EQ(doc["node_path"], DevicePath(c.device) + "\\c2h_0");
    // The settings record what was asked for: null when --device was left out, and not the index
    // that the default led to.
    EXPECT_EQ(doc["settings"]["device"].is_null(), c.args.empty());
  }
}

TEST_F(PerfCommandLine, PinningToAProcessor) {
  // The test process keeps the processors it had.
  cpu_set_t had;
  // --cpu pins the process that runs the program, which with RunPerf is this one. The mask is
  // saved first, and without it the test cannot go on, as there would be nothing to restore.
  ASSERT_EQ(sched_getaffinity(0, sizeof had, &had), 0);
  // Processor 0 may be closed to this process, so the first one in its mask is used: a mask of 2
  // to 5 gives 2. The search stops at 63, the highest number --cpu accepts.
  int first = 0;
  while (first < 63 && !CPU_ISSET(first, &had)) first++;
  ToolRun run =
      RunPerf({}, {"run", "c2h_0", "--transfers", "1", "--cpu", std::to_string(first), "--quiet"});
  cpu_set_t pinned;
  // Read before the old mask is put back on the next line; the other way round, it would only show
  // the restored mask.
  sched_getaffinity(0, sizeof pinned, &pinned);
  sched_setaffinity(0, sizeof had, &had);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(CPU_COUNT(&pinned), 1);
  EXPECT_TRUE(CPU_ISSET(first, &pinned));
  // On a machine with 64 or more configured processors, number 63 can exist and the pinning would
  // not have to fail. The first half has been checked by then, so only the refusal is skipped.
  if (sysconf(_SC_NPROCESSORS_CONF) >= 64) GTEST_SKIP() << "every processor up to 63 exists here";
  run = RunPerf({}, {"run", "c2h_0", "--cpu", "63", "--json", TestDir() + "/pin.json"});
  // Restored after this run as well, before any check, so the test process keeps its processors
  // whether or not the pinning took hold.
  sched_setaffinity(0, sizeof had, &had);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "Error: cannot pin the process to processor 63: error 87 (a parameter was refused)\n");
  // The refusal comes before the card is looked for, so a run that cannot be pinned leaves the
  // device alone.
  EXPECT_TRUE(sim::Calls().empty());
}

}  // namespace
