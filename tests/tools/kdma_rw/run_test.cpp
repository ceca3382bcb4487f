// The run driver: phase order, pinning, the verification guard, releases
// and exit statuses, in-process and on the built programs.
#include "tools/kdma_rw/run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/file_card.h"
#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

// Pinning changes the whole test process: each test puts the affinity back.
class RunDriver : public testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    saved_mask_ = CurrentMask();
  }
  void TearDown() override {
    sched_setaffinity(0, sizeof saved_, &saved_);
    sim::Reset();
  }
  // The process's processors among the first 64, as a mask.
  static uint64_t CurrentMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; cpu++)
      if (CPU_ISSET(cpu, &set)) mask |= (uint64_t)1 << cpu;
    return mask;
  }
  static unsigned Processors() { return (unsigned)sysconf(_SC_NPROCESSORS_CONF); }
  cpu_set_t saved_;
  uint64_t saved_mask_ = 0;
};

const std::string kDevicesFound = "Devices found: 1\n";
const std::string kReadOf4 =
    "[KDMA] 0x00000004 bytes received, total 0x00000004 bytes received, still 0x00000000 bytes "
    "left.\n"
    "0x0000:  00 01 02 03                                         ....            \n";

TEST_F(RunDriver, PinsForRealBeforeDiscovery) {
  ToolRun run = RunSim({}, {"c2h_0", "read", "0", "-P", "0"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(CurrentMask(), (uint64_t)1);
  EXPECT_EQ(run.out.rfind("Pinned to CPU 0\n" + kDevicesFound + kReadOf4, 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(RunDriver, ProcessorTheMaskCannotHoldIsRefusedBeforeDiscovery) {
  // Not processor 0 for 64 (its bit mod 64): refused as the system refuses
  // a processor it lacks.
  for (const char* cpu : {"64", "65", "127", "2147483647"}) {
    ToolRun run = RunSim({}, {"c2h_0", "read", "0", "-P", cpu});
    EXPECT_EQ(run.status, -1) << cpu;
    EXPECT_EQ(run.out, "") << cpu;
    EXPECT_EQ(run.err, std::string("SetProcessAffinityMask(") + cpu +
                           ") failed: GLE=87\n  (error 87: a parameter was refused)\n")
        << cpu;
    EXPECT_TRUE(sim::Calls().empty()) << cpu << ": the device must not be touched";
    EXPECT_EQ(CurrentMask(), saved_mask_) << cpu;
  }
}

TEST_F(RunDriver, NegativeProcessorIsNoPinning) {
  // The default is -1; a negative value given, last or alone, is the same.
  const std::vector<std::vector<std::string>> pins = {
      {"-P", "-1"}, {"-P", "-5"}, {"-P", "-2147483648"}, {"-P", "0", "-P", "-1"}};
  for (const auto& pin : pins) {
    std::vector<std::string> args = {"c2h_0", "read", "0"};
    args.insert(args.end(), pin.begin(), pin.end());
    ToolRun run = RunSim({}, args);
    EXPECT_EQ(run.status, 0) << pin.back();
    EXPECT_EQ(run.out.rfind(kDevicesFound + kReadOf4, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "") << pin.back();
    EXPECT_EQ(CurrentMask(), saved_mask_) << pin.back();
  }
}

TEST_F(RunDriver, PinsTheProcessorNamed) {
  ToolRun run = RunSim({}, {"c2h_0", "read", "0", "-P", "2"});
  if (Processors() > 2) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(CurrentMask(), (uint64_t)4);
    EXPECT_EQ(run.out.rfind("Pinned to CPU 2\n", 0), 0u);
  } else {
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err,
              "SetProcessAffinityMask(2) failed: GLE=87\n  (error 87: a parameter was refused)\n");
  }
}

TEST_F(RunDriver, ProcessorOutsideTheMachineFailsBeforeAnythingElse) {
  ASSERT_LT(Processors(), 64u) << "needs a processor number the machine lacks";
  ToolRun run = RunSim({}, {"c2h_0", "read", "0", "-P", "63"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "SetProcessAffinityMask(63) failed: GLE=87\n  (error 87: a parameter was refused)\n");
  EXPECT_TRUE(sim::Calls().empty()) << "the device must not be touched";
  EXPECT_EQ(CurrentMask(), saved_mask_);
}

TEST_F(RunDriver, ExitStatusFollowsTheRounds) {
  EXPECT_EQ(RunSim({}, {"c2h_0", "read", "0", "--verify"}).status, 0);
  EXPECT_EQ(RunSim({"--reads", "c2h_0=e31"}, {"c2h_0", "read", "0"}).status, 1);
  // One failed round of ten still fails the run.
  EXPECT_EQ(RunSim({"--reads", "c2h_0=4,4,4,e31"}, {"c2h_0", "read", "0", "-n", "10"}).status, 1);
  EXPECT_EQ(RunSim({}, {"c2h_0", "read", "0", "-n", "10"}).status, 0);
  EXPECT_EQ(RunSim({}, {"c2h_0", "read", "0", "-h"}).status, -1);
  EXPECT_EQ(RunSim({}, {"c2h_9", "read", "0"}).status, -1);
}

TEST_F(RunDriver, EveryRunStartsFromTheDefaults) {
  ToolRun first = RunSim({}, {"c2h_0", "read", "0x10", "-v", "-l", "8", "-n", "2", "-b"});
  ASSERT_EQ(first.status, 0);
  ToolRun second = RunSim({}, {"c2h_0", "read", "0"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out.rfind(kDevicesFound + kReadOf4, 0), 0u) << second.out;
}

TEST_F(RunDriver, VerificationGuardWarnsOnceAfterTheOpen) {
  const struct {
    std::vector<std::string> args;
    bool warned;
  } cases[] = {
      {{"h2c_0", "write", "0", "--verify", "1"}, true},
      {{"CONTROL", "read", "0", "--verify"}, true},
      {{"User", "read", "0", "--verify"}, true},
      {{"c2h_1", "read", "0", "--verify"}, false},
  };
  for (const auto& c : cases) {
    ToolRun run = RunSim({}, c.args);
    EXPECT_EQ(run.status, 0) << c.args[0];
    const std::string warning =
        "Warning: --verify is only meaningful for C2H DMA reads, ignoring.\n";
    EXPECT_EQ(run.err, c.warned ? warning : "") << c.args[0];
    EXPECT_EQ(run.out.find("VERIFY: PASS") != std::string::npos, !c.warned) << c.args[0];
  }
  // A read from a host-to-card channel keeps verification on: the card's
  // refusal to read it leaves zero bytes, checked and passing.
  ToolRun run = RunSim({}, {"h2c_0", "read", "0", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("VERIFY: PASS (0 bytes checked)\n"), std::string::npos) << run.out;
}

TEST_F(RunDriver, ReleasesTheNodeOnEveryPath) {
  const std::vector<std::vector<std::string>> card_options = {
      {}, {"--seek-error", "c2h_0=5"}, {"--reads", "c2h_0=e31"}, {"--alloc-limit", "2"}};
  for (const auto& options : card_options) {
    RunSim(options, {"c2h_0", "read", "0"});
    EXPECT_EQ(sim::OpenHandles(), 0);
    EXPECT_EQ(CallsNamed("CloseHandle").size(), 1u);
  }
}

TEST_F(RunDriver, BuiltProgramsExitWithTheRunStatus) {
  FileCard card(TestDir());
  const struct {
    bool simulated;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {false, {"-h"}, 255},
      {false, {"--help"}, 0},  // help asked for, and given
      {false, {"c2h_0", "read", "0", "-?"}, 255},
      {false, {"c2h_0", "read"}, 255},
      {false, {"c2h_0", "read", "0", "--verify", "-l", "1024"}, 0},
      {false, {"h2c_0", "write", "0"}, 255},  // no data
      {true, {"--reads", "c2h_0=e31", "--", "c2h_0", "read", "0"}, 1},
      {true, {"--devices", "0", "--", "c2h_0", "read", "0"}, 255},
      {true, {"--", "h2c_0", "write", "0", "1", "2"}, 0},
  };
  for (const auto& c : cases) {
    ToolRun run = RunProgram(c.simulated ? KdmaSimPath() : KdmaRwPath(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
  }
  for (const char* help : {"-h", "--help"}) {
    ToolRun usage = RunProgram(KdmaRwPath(), {help});
    EXPECT_EQ(usage.out, UsageText(KdmaRwPath())) << help;
    EXPECT_EQ(usage.err, "") << help;
  }
}

TEST_F(RunDriver, VersionIsTheProjects) {
  for (const std::string& program : {KdmaRwPath(), KdmaSimPath()}) {
    std::vector<std::string> args = {"--version"};
    if (program == KdmaSimPath()) args.insert(args.begin(), "--");
    ToolRun run = RunProgram(program, args);
    EXPECT_EQ(run.status, 0) << program;
    EXPECT_EQ(run.out, "kdma_rw " KDMA_VERSION "\n") << program;
    EXPECT_EQ(run.err, "") << program;
  }
  // Only as the one argument.
  ToolRun run = RunTool({"--version", "x"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out, UsageText("kdma_rw"));
}

TEST_F(RunDriver, OutputThatDoesNotReachStandardOutputFailsTheRun) {
  FileCard card(TestDir());
  // A full device takes nothing: what sits in the buffer at the end fails
  // the final flush, and a large dump fails on the way.
  const std::string error = "Error writing standard output\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_before;  // what standard error holds before the one error line
  } cases[] = {
      {{"c2h_0", "read", "0", "-l", "16"}, 1, ""},
      {{"c2h_0", "read", "0", "-l", "70001"}, 1, ""},
      {{"c2h_0", "read", "0", "-n", "3"}, 1, ""},
      {{"c2h_0", "read", "0", "-h"}, 255, ""},  // a set-up failure keeps its status
      // Raw bytes: the tool's lines are on standard error already.
      {{"c2h_0", "read", "0", "-l", "16", "-b"},
       1,
       kDevicesFound + Received(16, 16, 0) + "16 bytes transferred in "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" >/dev/full", KdmaRwPath()};
    words.insert(words.end(), c.args.begin(), c.args.end());
    ToolRun run = RunProgram("/bin/sh", words);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_EQ(run.err.compare(0, c.err_before.size(), c.err_before), 0) << run.err;
    ASSERT_GE(run.err.size(), error.size());
    EXPECT_EQ(run.err.substr(run.err.size() - error.size()), error) << run.err;
    EXPECT_EQ(run.err.find(error), run.err.size() - error.size()) << "one line only";
  }
}

// A reader that goes away after the first byte of a large dump: the write
// that finds the pipe closed fails, as on Windows, and the run says so and
// ends with 1, where SIGPIPE would end the process without a word (141).
TEST_F(RunDriver, ClosedPipeOnStandardOutputFailsTheRunWithItsLine) {
  FileCard card(TestDir());
  for (const std::string& program : {KdmaRwPath(), KdmaSimPath()}) {
    std::vector<std::string> words = {
        "-c", "\"$0\" \"$@\" | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}", program};
    if (program == KdmaSimPath()) words.push_back("--");
    for (const char* arg : {"c2h_0", "read", "0", "-l", "4194304"}) words.push_back(arg);
    ToolRun run = RunProgram("/bin/bash", words);
    EXPECT_EQ(run.status, 1) << program;
    EXPECT_EQ(run.err, "Error writing standard output\n") << program;
  }
}

// A reader that has what it wanted (head) or a full disk ends a loop of
// rounds as an interrupt does: the count so far and the summary on
// standard error, the write error, status 1. On simulated time the rounds
// stop at the first progress line that cannot be written, so the /dev/full
// run's figures are exact.
TEST_F(RunDriver, StandardOutputThatCannotBeWrittenEndsTheRounds) {
  const std::vector<std::string> loop = {"--rate", "1000",  "--latency-us", "4",
                                         "--",     "c2h_0", "read",         "0",
                                         "-l",     "64",    "-n",           "2000000000"};
  std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" >/dev/full", KdmaSimPath()};
  words.insert(words.end(), loop.begin(), loop.end());
  ProgramRun bounded;
  bounded.timeout_ms = 30000;
  ToolRun run = RunProgram("/bin/sh", words, bounded);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Interrupted after 1230315 of 2000000000 rounds\n"
            "===== Loop Summary =====\n"
            "Rounds : 1230315 ok / 0 failed\n"
            "Total  : 78740160 bytes in 5.000 s (15.7 MB/s)\n"
            "========================\n\n"
            "Error writing standard output\n");

  // head leaves after the first progress line; a later one finds the pipe
  // closed.
  words = {"-c", "\"$0\" \"$@\" | head -2; exit ${PIPESTATUS[0]}", KdmaSimPath()};
  words.insert(words.end(), loop.begin(), loop.end());
  run = RunProgram("/bin/bash", words, bounded);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind(kDevicesFound + "progress: round 1230315/2000000000, ", 0), 0u)
      << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << "what head printed";
  EXPECT_EQ(run.err.rfind("Interrupted after ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(" of 2000000000 rounds\n===== Loop Summary =====\nRounds : "),
            std::string::npos)
      << run.err;
  const std::string error = "========================\n\nError writing standard output\n";
  ASSERT_GE(run.err.size(), error.size());
  EXPECT_EQ(run.err.substr(run.err.size() - error.size()), error) << run.err;
}

// A status line is in its file as soon as it is printed: a run killed
// outright (its first request never returns) leaves its lines.
TEST_F(RunDriver, StatusLinesReachTheirFileAsPrinted) {
  const std::string out = TestDir() + "/out.txt";
  Child child = StartChild(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" >" + out, KdmaSimPath(), "--reads", "c2h_0=hang", "--",
                  "c2h_0", "read", "0", "-n", "100000000", "-P", "0"});
  EXPECT_TRUE(WaitFor(&child, FileHoldsLines(out, "Devices found: 1", 1), 20000));
  kill(child.pid, SIGKILL);
  FinishChild(&child);
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "Pinned to CPU 0\n" + kDevicesFound);
}

// A single read's -f file that is one of the card's nodes, under any of
// its names, is refused before any node is opened: the node keeps what it
// held. Another file, and a multi-round run (which writes no file), are not.
TEST_F(RunDriver, OutputFileThatIsANodeOfTheCardIsRefused) {
  FileCard card(TestDir());
  const std::string user = card.Folder() + "/card0_user";
  ASSERT_EQ(symlink(user.c_str(), (card.Folder() + "/link").c_str()), 0);
  const struct {
    std::string file;
    std::string node;
  } cases[] = {
      {user, "user"},
      {card.Folder() + "/../" + card.Folder().substr(card.Folder().rfind('/') + 1) + "/card0_c2h_0",
       "c2h_0"},
      {card.Folder() + "/link", "user"},
      {card.Folder() + "/card0_h2c_0", "h2c_0"},  // a link to /dev/null
  };
  for (const auto& c : cases) {
    ToolRun run = RunProgram(KdmaRwPath(), {"user", "read", "0", "-l", "16", "-f", c.file});
    EXPECT_EQ(run.status, 255) << c.file;
    EXPECT_EQ(run.out, kDevicesFound) << c.file;
    EXPECT_EQ(run.err,
              "Error: the output file <" + c.file + "> is the card's node " + c.node + "\n")
        << c.file;
  }
  struct stat status;
  ASSERT_EQ(stat(user.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 1 << 20) << "the node was emptied";
  ToolRun run = RunProgram(KdmaRwPath(), {"user", "read", "0", "-l", "16", "-n", "2", "-f", user});
  EXPECT_EQ(run.status, 0) << run.err;
  run = RunProgram(KdmaRwPath(),
                   {"user", "read", "0", "-l", "16", "-f", card.Folder() + "/dump.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace

namespace {

TEST(RunOpen, AnOpenIsARequestThatTheLimitAndAnInterruptEnd) {
  // The simulated card's open blocks (--open-stall): -t cancels it, one
  // that ignores the cancel ends the process, and an interrupt ends it.
  const std::string meaning = "  (error 995: the request was cancelled)\n";
  const std::string open_error = "Error opening device, win32 error code: 995\n";
  struct Case {
    const char* stall;
    std::vector<std::string> options;
    int signal;  // 0: none
    std::string err;
  };
  const std::vector<Case> cases = {
      {"c2h_0=hang",
       {"-t", "200"},
       0,
       open_error + meaning + "  (the open did not complete within 200 ms)\n"},
      {"c2h_0=stuck",
       {"-t", "200"},
       0,
       "  (the open of " + NodePath("c2h_0") + " is stuck in the driver; ending the run)\n"},
      {"c2h_0=hang", {}, SIGINT, open_error + meaning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stall) + (c.signal ? " interrupted" : ""));
    const std::string trace = TestDir() + "/trace";
    std::vector<std::string> args = {"--open-stall", c.stall, "--trace", trace,
                                     "--",           "c2h_0", "read",    "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child child = StartChild(KdmaSimPath(), args);
    // Discovery is done once the enumeration's end is traced.
    if (c.signal)
      ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "SetupDiDestroyDeviceInfoList", 1),
                                c.signal, kRequestSettleMs));
    else
      ASSERT_TRUE(FinishChild(&child, 20000));
    EXPECT_EQ(child.status, 255);
    EXPECT_EQ(child.out, "Devices found: 1\n");
    EXPECT_EQ(child.err, c.err);
  }
}

}  // namespace
