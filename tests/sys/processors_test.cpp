// Processor affinity of the system services: a processor the mask cannot
// hold, or the machine does not have, is refused with 87 and changes
// nothing; one it has pins the calling thread alone.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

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

}  // namespace
