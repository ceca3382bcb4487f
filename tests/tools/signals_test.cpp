// The signals both programs take from outside, on the simulated card in a
// child process: kill -USR1 asks for the figures so far and ends nothing; a
// signal ignored when the program started (nohup's SIGHUP, a background
// job's SIGINT) stays ignored. Every child is killed after a generous bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"
#include "testkit/files.h"

namespace {

class Signals : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// A program's run that goes on until it is interrupted (kdma_sim's
// arguments).
struct LongRun {
  const char* name;
  std::vector<std::string> args;
};

const std::vector<LongRun> kLongRuns = {
    {"kdma_rw", {"--", "c2h_0", "read", "0", "-l", "64", "-n", "2000000000"}},
    {"kdma_perf",
     {"--rate", "1000", "--latency-us", "4", "--", "perf", "run", "c2h_0,c2h_1", "--time",
      "86400"}},
};

// The signals of `field` (SigIgn, SigCgt) in /proc/<pid>/status.
uint64_t SignalSet(pid_t pid, const char* field) {
  const std::string status = ReadBytes("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(std::string(field) + ":");
  return at == std::string::npos ? 0
                                 : strtoull(status.c_str() + at + strlen(field) + 1, nullptr, 16);
}

bool Has(uint64_t set, int signal) { return (set >> (signal - 1)) & 1; }

// The figures a request for progress gets: kdma_rw's progress line on its
// status stream, kdma_perf's line per job on standard error. Printed only
// while the rounds or the jobs run.
ChildReady Answered(bool perf) {
  return [perf](const Child& child) {
    return perf ? CountLinesWith(child.err, "progress: c2h_") == 2
                : CountLinesWith(child.out, "progress: round ") >= 1;
  };
}

// Asks the child for progress once it has its handler of `taken`; true
// once it answered: its run is under way.
bool AskProgress(Child* child, bool perf, int taken) {
  if (!WaitFor(child, TakesSignal(taken))) return false;
  kill(child->pid, SIGUSR1);
  return WaitFor(child, Answered(perf));
}

TEST_F(Signals, UsrOnePrintsTheFiguresSoFarAndTheRunGoesOn) {
  for (const LongRun& c : kLongRuns) {
    SCOPED_TRACE(c.name);
    Child child = StartChild(KdmaSimPath(), c.args);
    const bool perf = std::string(c.name) == "kdma_perf";
    EXPECT_TRUE(AskProgress(&child, perf, SIGINT)) << child.out << child.err;
    ASSERT_TRUE(InterruptWhen(&child, OutputHolds(""), SIGINT));
    EXPECT_EQ(child.status, 1) << child.err;
    if (perf) {
      for (const char* node : {"c2h_0", "c2h_1"})
        EXPECT_EQ(CountLinesWith(child.err,
                                 std::string("progress: ") + node + " (read) at 1 MiB: transfers "),
                  1u)
            << child.err;
      EXPECT_EQ(CountLinesWith(child.err, "Interrupted at 1 MiB, transfers counted there: "), 1u);
      EXPECT_EQ(CountLinesWith(child.out, "total, 2 jobs: "), 1u);
    } else {
      EXPECT_EQ(CountLinesWith(child.err, "Interrupted after "), 1u) << child.err;
      EXPECT_EQ(CountLinesWith(child.out, "===== Loop Summary ====="), 1u);
    }
  }
}

TEST_F(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  // nohup's SIGHUP, and the SIGINT a shell ignores in a background job:
  // the program takes the others, and a signal it takes ends the run.
  for (const LongRun& c : kLongRuns) {
    for (int ignored : {SIGHUP, SIGINT}) {
      SCOPED_TRACE(std::string(c.name) + " " + strsignal(ignored));
      const int taken = ignored == SIGINT ? SIGTERM : SIGINT;
      ProgramRun how;
      how.ignored = {ignored};
      Child child = StartChild(KdmaSimPath(), c.args, how);
      ASSERT_TRUE(AskProgress(&child, std::string(c.name) == "kdma_perf", taken))
          << child.out << child.err;
      EXPECT_TRUE(Has(SignalSet(child.pid, "SigIgn"), ignored));
      EXPECT_FALSE(Has(SignalSet(child.pid, "SigCgt"), ignored));
      kill(child.pid, ignored);
      ASSERT_TRUE(InterruptWhen(&child, OutputHolds(""), taken));
      EXPECT_EQ(child.status, 1);
      EXPECT_EQ(CountLinesWith(child.err, "Interrupted "), 1u) << child.err;
    }
  }
}

}  // namespace
