// Processor affinity of the system services: a processor the mask cannot
// hold, or the machine does not have, is refused with 87 and changes
// nothing; one it has pins the calling thread alone, or every thread of the
// process.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sys/sys.h"

namespace {

bool SameAffinity(const cpu_set_t& a, const cpu_set_t& b) { return CPU_EQUAL(&a, &b) != 0; }

TEST(SysProcessors, ProcessorsNoMaskHoldsAreRefusedWith87) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const long processors = sysconf(_SC_NPROCESSORS_CONF);
  std::vector<int> refused = {-1, -64, 64, 65, 2147483647, (int)(-2147483647 - 1)};
  if (processors < 64) refused.push_back((int)processors);
  for (int cpu : refused) {
    uint32_t error = 0;
    EXPECT_FALSE(SysPinProcess(cpu, &error)) << cpu;
    EXPECT_EQ(error, 87u) << cpu;
    error = 0;
    EXPECT_FALSE(SysPinThread(cpu, &error)) << cpu;
    EXPECT_EQ(error, 87u) << cpu;
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(SameAffinity(before, after)) << cpu;
  }
}

TEST(SysProcessors, APinnedThreadLeavesTheOthersAlone) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 0;
  while (cpu < 64 && !CPU_ISSET(cpu, &mine)) cpu++;
  ASSERT_LT(cpu, 64);
  bool pinned = false, alone = false;
  std::thread([&] {
    uint32_t error = 0;
    pinned = SysPinThread(cpu, &error);
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    alone = CPU_COUNT(&set) == 1 && CPU_ISSET(cpu, &set);
  }).join();
  EXPECT_TRUE(pinned);
  EXPECT_TRUE(alone);
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(SameAffinity(mine, after));
}

// A thread started before the process is pinned (kdma_perf's guard and
// signal threads are) runs on the one processor too, as does one started
// after. The test's process is put back by the next test's fresh start.
TEST(SysProcessors, APinnedProcessPinsTheThreadsStartedBefore) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  int cpu = 63;
  while (cpu >= 0 && !CPU_ISSET(cpu, &mine)) cpu--;
  ASSERT_GE(cpu, 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one processor: a pinned thread looks like any other";
  std::atomic<bool> go{false};
  auto alone_on = [cpu] {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set) == 1 && CPU_ISSET(cpu, &set);
  };
  bool earlier_alone = false, later_alone = false;
  std::thread earlier([&] {
    // Bounded: the test's own thread lets it go at once.
    for (int waited = 0; waited < 10000 && !go.load(); waited++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    earlier_alone = alone_on();
  });
  uint32_t error = 0;
  const bool pinned = SysPinProcess(cpu, &error);
  go = true;
  earlier.join();
  std::thread([&] { later_alone = alone_on(); }).join();
  EXPECT_TRUE(pinned) << error;
  EXPECT_TRUE(alone_on());
  EXPECT_TRUE(earlier_alone);
  EXPECT_TRUE(later_alone);
}

}  // namespace
