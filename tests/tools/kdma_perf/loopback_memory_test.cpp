// kdma_perf loopback's memory stays bounded by what can be in flight, not
// by the length of the run: the peak resident size of a run of 2,000,000
// blocks is that of a run of 100,000 (each block's start time used to be
// kept for the whole run: 16 MB more). In child processes, whose peak
// the system reports when they end; every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_run.h"

extern char** environ;

namespace {

// The peak resident size in KiB of `kdma_sim ... -- perf loopback` with
// `count` blocks of 64 B; -1 when it did not end with status 0 within
// the bound (it is killed then).
long PeakKiB(const std::string& count) {
  std::vector<std::string> args = {KdmaSimPath(), "--loopback", "h2c_0=c2h_0", "--",
                                   "perf",        "loopback",   "h2c_0:c2h_0", "--size",
                                   "64",          "--count",    count,         "--quiet"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  struct rusage usage = {};
  for (;;) {
    pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) break;
    if (ended < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

TEST(LoopbackMemory, ALongRunTakesNoMoreMemoryThanAShortOne) {
  long short_run = PeakKiB("100000");
  long long_run = PeakKiB("2000000");
  ASSERT_GT(short_run, 0);
  ASSERT_GT(long_run, 0);
  EXPECT_LT(long_run - short_run, 4096) << short_run << " KiB, then " << long_run << " KiB";
}

}  // namespace
