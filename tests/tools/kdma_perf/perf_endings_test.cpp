// Whatever ends a kdma_perf run, what it measured is kept: after its end,
// a failed transfer, an interrupt (SIGINT, SIGHUP; during the set-up too),
// a time limit, a stuck request or a standard output that closed, every
// result file is complete and valid, and its JUnit report passes only
// what ran to its end. The reports are validated against the format's
// schema (xmllint) and read by a CI server's parser (junitparser). Two
// options naming one file are refused before anything runs, a path that
// cannot be written is refused before the card is touched, and a file an
// earlier run left is never emptied before its new document is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"
#include "testkit/files.h"

namespace {

using Json = nlohmann::json;

// Tests that only need a result use RunPerf, which hands back status, output and errors together.
// Those that must act in mid-run use StartPerfChild and then end the child with FinishChild or
// InterruptWhen.
class PerfEndings : public testing::Test {
 protected:
  // This runs once per test, so the tests that loop over several runs also call sim::Reset at the
  // end of each pass.
  void TearDown() override { sim::Reset(); }
};

// These are card options, passed as the first list to RunPerf or StartPerfChild. Cases that also
// script reads spell the same four words out again, because the list is handed over whole.
const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};
// The build must define this macro as the folder that holds junit.xsd and junit_cases.py.
const std::string kJunitDir = KDMA_JUNIT_TEST_DIR;

// xmllint's verdict on the document against the schema: empty when valid.
std::string SchemaProblems(const std::string& path) {
  // Any status but 0 counts as a problem, so a missing report or schema fails as an invalid one
  // does. The "xmllint N: " prefix keeps the result non-empty even if the tool printed nothing.
  ToolRun run =
      RunProgram("/usr/bin/xmllint", {"--noout", "--schema", kJunitDir + "/junit.xsd", path});
  if (run.status == 0) return "";
  return "xmllint " + std::to_string(run.status) + ": " + run.out + run.err;
}

// The report as a CI server's reader lists it (junit_cases.py).
std::string CasesRead(const std::string& path) {
  ToolRun run = RunProgram("/usr/bin/python3", {kJunitDir + "/junit_cases.py", path});
  // This has to be an EXPECT: gtest's ASSERT macros return without a value and so cannot stand in
  // a function that returns a string. After a failure the caller still compares whatever was
  // printed.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// The result files of a run in `dir`: every one complete and valid.
void ExpectCompleteFiles(const std::string& dir, int status, const std::string& context) {
  // A failed ASSERT in here leaves only this function, and the caller carries on with its own
  // checks. The trace names the case in each message.
  SCOPED_TRACE(context);
  // The last argument turns exceptions off: a cut-off document comes back as discarded and is
  // reported with its text, instead of ending the test by a throw.
  Json doc = Json::parse(ReadBytes(dir + "/r.json"), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << ReadBytes(dir + "/r.json");
  EXPECT_EQ(doc["status"], status);
  std::string csv = ReadBytes(dir + "/r.csv");
  // A match at position 0 means the file starts with the header, so columns may be added after
  // these three without breaking the check.
  EXPECT_EQ(csv.rfind("size,transfers,failed,", 0), 0u) << csv;
  EXPECT_EQ(csv.back(), '\n');
  EXPECT_EQ(SchemaProblems(dir + "/r.xml"), "") << ReadBytes(dir + "/r.xml");
}

// The file names must stay those that ExpectCompleteFiles opens. The list is taken by value, so
// the case's own arguments stay unchanged.
std::vector<std::string> WithFiles(std::vector<std::string> args, const std::string& dir) {
  args.insert(args.end(),
              {"--json", dir + "/r.json", "--csv", dir + "/r.csv", "--junit", dir + "/r.xml"});
  return args;
}

// How a test ends the child once it is ready.
enum class Ending { kItself, kClosedOutput, kSignal };

// Which fields count depends on the ending: signal is read for kSignal alone, and ready is ignored
// for kItself, where nothing is awaited.
struct EndingCase {
  const char* name;
  std::vector<std::string> card;
  std::vector<std::string> args;
  Ending ending;
  int signal;
  std::string ready;  // on standard output
  std::string err;    // a line standard error holds
  // Compared as a prefix. A timed run is stopped after an unknown number of transfers, so its text
  // ends at "after ", while the scripted sweeps give their lines in full.
  std::string cases;  // the JUnit report as its reader lists it, without the suite line
};

TEST_F(PerfEndings, EveryEndingLeavesCompleteFilesAndAFailingReport) {
  // Far longer than the test waits, so a run with this time cannot end by itself before the test
  // ends it.
  const std::string day = "86400";
  const std::string interval_head = "   elapsed s  interval s";
  // In the interrupted sweep the script decides the counts. Two reads of 64 are the two transfers
  // at 64 B, the next two make up the first transfer at 128 B (64 + 64), and the fifth hangs. So
  // 64 B passes, 128 B fails after 1 transfer and 256 B is skipped. In the last two cases transfer
  // 1 succeeds and transfer 2 runs past 200 ms: "hang" can be cancelled and ends with error 995,
  // while "stuck" stays in the driver and the run ends without it.
  const EndingCase cases[] = {
      {"closed output",
       kLink,
       {"run", "c2h_0", "--time", day},
       Ending::kClosedOutput,
       0,
       "\n    2.",
       "Error writing standard output\n",
       "c2h_0 | failure | standard output closed at 1 MiB after "},
      {"SIGHUP",
       kLink,
       {"run", "c2h_0", "--time", day},
       Ending::kSignal,
       SIGHUP,
       "\n    2.",
       "Interrupted at 1 MiB, transfers counted there: ",
       "c2h_0 | failure | interrupted at 1 MiB after "},
      {"SIGINT",
       kLink,
       {"run", "c2h_0", "--time", day},
       Ending::kSignal,
       SIGINT,
       "\n    2.",
       "Interrupted at 1 MiB, transfers counted there: ",
       "c2h_0 | failure | interrupted at 1 MiB after "},
      {"SIGINT in a sweep",
       {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,64,64,64,hang"},
       {"sweep", "c2h_0", "--max", "256", "--transfers", "2", "--warmup", "0"},
       Ending::kSignal,
       SIGINT,
       "      64 B ",
       "Interrupted at 128 B, transfers counted there: 1\n",
       "c2h_0 64 B | passed | \n"
       "c2h_0 128 B | failure | interrupted at 128 B after 1 transfers\n"
       "c2h_0 256 B | skipped | not reached: interrupted\n"},
      {"time limit",
       {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,hang"},
       {"sweep", "c2h_0", "--max", "128", "--transfers", "5", "--warmup", "0", "--timeout", "200"},
       Ending::kItself,
       0,
       "",
       "Stopped at 64 B: a request ran over the 200 ms limit\n",
       "c2h_0 64 B | error | c2h_0 at 64 B, transfer 2: ReadFile failed with error 995 (the "
       "request was cancelled) after 0 "
       "of 64 bytes\n"
       "c2h_0 128 B | skipped | not reached: a request ran over the 200 ms limit\n"},
      {"stuck",
       {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,stuck"},
       {"sweep", "c2h_0", "--max", "128", "--transfers", "5", "--warmup", "0", "--timeout", "200"},
       Ending::kItself,
       0,
       "",
       "is stuck in the driver; ending the run\n",
       "c2h_0 64 B | error | c2h_0 at 64 B, transfer 2: a request ran over the time limit; 0 of "
       "64 bytes moved\n"
       "c2h_0 128 B | skipped | not reached: a request stayed in the driver\n"},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the array is the case's index, so each case has its own
    // folder and cannot be judged by files another one left.
    const std::string dir = TestDir() + "/" + std::to_string(&c - cases);
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    Child child = StartPerfChild(c.card, WithFiles(c.args, dir));
    if (c.ending == Ending::kClosedOutput) {
      // As `| head -c1` does: the reader goes once it has a few lines.
      ASSERT_TRUE(WaitFor(&child, OutputHolds(c.ready))) << child.out << child.err;
      // With the only reader gone, the child's later writes to standard output fail, and that
      // failure is what has to end the run.
      close(child.out_fd);
      // The system may give the closed number to the next file opened, so the field must not go on
      // holding it.
      child.out_fd = -1;
      ASSERT_TRUE(FinishChild(&child)) << child.err;
    } else if (c.ending == Ending::kSignal) {
      // The sweep's ready text appears once 64 B is done, but the signal has to land while the
      // later read hangs at 128 B, hence the extra wait. The timed runs may be interrupted at any
      // moment after their text.
      ASSERT_TRUE(InterruptWhen(&child, OutputHolds(c.ready), c.signal,
                                c.args[0] == "sweep" ? kRequestSettleMs : 0));
    } else {
      ASSERT_TRUE(FinishChild(&child)) << child.err;
    }
    EXPECT_EQ(child.status, 1) << child.err;
    EXPECT_NE(child.err.find(c.err), std::string::npos) << child.err;
    if (c.ending == Ending::kClosedOutput) {
      // One line exactly: the error must not be repeated for further writes that fail.
      EXPECT_EQ(CountLinesWith(child.err, "Error writing standard output"), 1u) << child.err;
    }
    ExpectCompleteFiles(dir, 1, c.name);
    std::string read = CasesRead(dir + "/r.xml");
    // If the reader printed no newline, find gives npos and adding 1 wraps to 0. The suite line is
    // then empty and the next check fails.
    std::string suite_line = read.substr(0, read.find('\n') + 1);
    // The newline in the pattern makes these two the last properties, so a seed listed after them
    // would fail here.
    EXPECT_NE(suite_line.find("properties command_line,device\n"), std::string::npos) << read;
    EXPECT_EQ(read.substr(suite_line.size(), c.cases.size()), c.cases) << read;
  }
}

// Exit status and report are checked apart because they can differ: the failed warm-up case exits
// with 0 and still has an error in its report. A set-up failure exits with 2 and lists a single
// "set-up" case in place of the jobs.
TEST_F(PerfEndings, TheJunitReportPassesOnlyWhatRanToItsEnd) {
  const struct {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> args;
    int status;
    std::string read;  // as junit_cases.py lists it
  } cases[] = {
      {"passed",
       kLink,
       {"run", "c2h_0", "--size", "64", "--transfers", "3"},
       0,
       "suite kdma_perf.run: 1 tests, properties command_line,device\n"
       "c2h_0 | passed | \n"},
      {"failed transfer",
       {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,e5"},
       {"run", "c2h_0", "--size", "64", "--transfers", "3", "--warmup", "0"},
       1,
       "suite kdma_perf.run: 1 tests, properties command_line,device\n"
       "c2h_0 | error | c2h_0 at 64 B, transfer 2: ReadFile failed with error 5 (access denied) "
       "after 0 of 64 "
       "bytes\n"},
      // A failed warm-up transfer leaves the status as it was, but not
      // the job's case: not every transfer succeeded.
      {"a failed warm-up transfer",
       {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_1=e5"},
       {"run", "c2h_0,c2h_1", "--size", "64", "--transfers", "2", "--warmup", "1"},
       0,
       "suite kdma_perf.run: 2 tests, properties command_line,device\n"
       "c2h_0 | passed | \n"
       "c2h_1 | error | c2h_1 at 64 B, warm-up transfer 1: ReadFile failed with error 5 (access "
       "denied) after 0 "
       "of 64 bytes\n"},
      {"set-up failure",
       {"--open-error", "c2h_0=5"},
       {"sweep", "c2h_0"},
       2,
       "suite kdma_perf.sweep: 1 tests, properties command_line,device\n"
       "set-up | error | cannot open " +
           DevicePath() + "\\c2h_0: error 5 (access denied)\n"},
      {"memtest set-up failure",
       {"--open-error", "user=5"},
       {"memtest", "user"},
       2,
       "suite kdma_perf.memtest: 1 tests, properties command_line,device,seed\n"
       "set-up | error | cannot open " +
           DevicePath() + "\\user: error 5 (access denied)\n"},
      {"loopback set-up failure",
       {"--open-error", "h2c_0=5"},
       {"loopback", "h2c_0:c2h_0"},
       2,
       "suite kdma_perf.loopback: 1 tests, properties command_line,device,seed\n"
       "set-up | error | cannot open " +
           DevicePath() + "\\h2c_0: error 5 (access denied)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so each run must also replace the report of the one before.
    const std::string xml = TestDir() + "/endings.xml";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--quiet", "--junit", xml});
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(SchemaProblems(xml), "") << ReadBytes(xml);
    EXPECT_EQ(CasesRead(xml), c.read) << ReadBytes(xml);
    sim::Reset();
  }
}

TEST_F(PerfEndings, AnInterruptWithoutATransferIsAFailureSayingSo) {
  // Interrupted during the warm-up: the job counted nothing.
  const std::string xml = TestDir() + "/warmup.xml";
  // The very first read hangs, so the first of the two warm-up transfers cannot finish and no
  // counted transfer is reached.
  Child child = StartPerfChild(
      {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=hang"},
      {"run", "c2h_0", "--size", "64", "--transfers", "5", "--warmup", "2", "--junit", xml});
  // The table head only shows that the run is about to start; the settle time lets the read be
  // under way before the signal comes.
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds("   elapsed s"), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(SchemaProblems(xml), "") << ReadBytes(xml);
  EXPECT_EQ(CasesRead(xml),
            "suite kdma_perf.run: 1 tests, properties command_line,device\n"
            "c2h_0 | failure | interrupted at 64 B before a transfer was counted\n");
}

TEST_F(PerfEndings, AnInterruptDuringTheSetUpEndsTheRunWithItsDocuments) {
  // A host buffer of 1 GiB takes the set-up a second or more to lay out.
  const std::string dir = TestDir();
  Child child = StartPerfChild(
      {"--rate", "1000000"}, {"run", "h2c_0", "--size", "1Gi", "--transfers", "1", "--warmup", "0",
                              "--json", dir + "/big.json", "--junit", dir + "/big.xml"});
  // The set-up prints nothing that could be awaited, so the condition holds at once and the 200 ms
  // alone place the signal. They must outlast the program's start and end well before the buffer
  // is ready.
  ASSERT_TRUE(InterruptWhen(
      &child, [](const Child&) { return true; }, SIGINT, 200));
  // An interrupted set-up gives 1, as other interrupts do, whereas a set-up that fails gives 2.
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, "Interrupted during the set-up, before the first transfer\n");
  Json doc = Json::parse(ReadBytes(dir + "/big.json"));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["error"], "interrupted during the set-up, before the first transfer");
  // The key is there with an empty list, so a reader of the document can loop over it without a
  // special case.
  EXPECT_EQ(doc["results"], Json::array());
  EXPECT_EQ(SchemaProblems(dir + "/big.xml"), "");
  EXPECT_EQ(CasesRead(dir + "/big.xml"),
            "suite kdma_perf.run: 1 tests, properties command_line,device\n"
            "set-up | failure | interrupted during the set-up, before the first transfer\n");
}

TEST_F(PerfEndings, AnEarlierFileSurvivesAKill) {
  // Killed during the set-up, where the run once emptied its files.
  const std::string json = TestDir() + "/earlier.json";
  WriteBytes(json, "{\"earlier\": true}\n");
  Child child = StartPerfChild(
      {"--rate", "1000000"}, {"run", "h2c_0", "--size", "1Gi", "--transfers", "1", "--json", json});
  // SIGKILL cannot be caught, so the program gets no chance to restore or tidy up. The old content
  // survives only if the run has not yet touched the file.
  ASSERT_TRUE(InterruptWhen(
      &child, [](const Child&) { return true; }, SIGKILL, 200));
  // A death by signal is reported in the shell's manner: 128 + 9 = 137.
  EXPECT_EQ(child.status, 128 + SIGKILL);
  EXPECT_EQ(ReadBytes(json), "{\"earlier\": true}\n");
}

TEST_F(PerfEndings, ADocumentReplacesTheEarlierFileWhole) {
  const std::string json = TestDir() + "/replaced.json";
  WriteBytes(json, "{\"earlier\": true}\n");
  ToolRun run = RunPerf(
      kLink, {"run", "c2h_0", "--size", "64", "--transfers", "2", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 0);
  // Parsing covers the whole file, so remains of the earlier text after the new document would
  // fail it too.
  EXPECT_EQ(Json::parse(ReadBytes(json))["status"], 0);
  // Nothing is left beside it.
  EXPECT_EQ(access((json + ".kdma-partial").c_str(), F_OK), -1);
}

// The comparison has to see through spelling: "/./x" and "/x" are one file although neither exists
// yet. The message puts --json before --junit even when the command line has them the other way
// round, and two "-" clash because both claim standard output.
TEST_F(PerfEndings, TwoResultOptionsOnOneFileAreRefusedBeforeAnythingRuns) {
  const std::string dir = TestDir();
  const std::string x = dir + "/x";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sweep", "c2h_0", "--json", x, "--csv", x}, "--json and --csv name the same file, " + x},
      {{"sweep", "c2h_0", "--json", x, "--plot", x}, "--json and --plot name the same file, " + x},
      {{"run", "c2h_0", "--json", x, "--junit", dir + "/./x"},
       "--json and --junit name the same file, " + dir + "/./x"},
      {{"run", "c2h_0", "--csv", "-", "--junit", "-"},
       "--junit - takes standard output, as another file does"},
      {{"memtest", "user", "--json", x, "--junit", x},
       "--json and --junit name the same file, " + x},
      {{"loopback", "h2c_0:c2h_0", "--junit", x, "--json", x},
       "--json and --junit name the same file, " + x},
      {{"doctor", "--json", x, "--junit", dir + "/./x"},
       "--json and --junit name the same file, " + dir + "/./x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ToolRun run = RunPerf({"--trace", dir + "/trace"}, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.err + "\nRun with --help for more information.\n");
    // The refusal must come before any result file is created, and the empty trace below shows
    // that it also comes before any call to the card.
    EXPECT_EQ(access(x.c_str(), F_OK), -1);
    EXPECT_EQ(ReadBytes(dir + "/trace"), "");
    sim::Reset();
  }
}

TEST_F(PerfEndings, AnUnwritableResultPathIsRefusedBeforeTheCardIsTouched) {
  // memtest would otherwise write the card's memory for findings it could
  // not keep.
  const std::string trace = TestDir() + "/trace";
  // The type is written out for each entry because a range-for cannot deduce it from nested
  // braces. The path lies in /proc, where no folder can be made, so opening it fails for root as
  // well.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"memtest", "user", "--json", "/proc/nope/x.json"},
        std::vector<std::string>{"loopback", "h2c_0:c2h_0", "--junit", "/proc/nope/x.json"},
        std::vector<std::string>{"sweep", "c2h_0", "--plot", "/proc/nope/x.json"}}) {
    SCOPED_TRACE(args[0]);
    ToolRun run = RunPerf({"--loopback", "h2c_0=c2h_0", "--trace", trace}, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        run.err,
        "Error: cannot open /proc/nope/x.json for writing: error 3 (the folder does not exist)\n");
    // Only names containing "File" are ruled out, which covers opening, reading and writing a
    // node. Unlike the test above, this one does not require an empty trace.
    EXPECT_EQ(CountLinesWith(ReadBytes(trace), "File"), 0u) << ReadBytes(trace);
    sim::Reset();
  }
}

}  // namespace
