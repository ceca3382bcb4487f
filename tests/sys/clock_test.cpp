// The counter against the system's clock: whichever counter the process
// reads (the test program prefers the processor's, as kdma_perf does), its
// ticks over its frequency keep the clock's time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sys/sys.h"

namespace {

using Clock = std::chrono::steady_clock;

// The counter read between two readings of the clock no more than 50 us
// apart, the clock's time their middle: a thread put off the processor
// between the two is tried again.
bool ReadTogether(int64_t* ticks, Clock::time_point* at) {
  for (int tries = 0; tries < 1000; tries++) {
    Clock::time_point before = Clock::now();
    int64_t read = SysCounter();
    Clock::time_point after = Clock::now();
    if (after - before <= std::chrono::microseconds(50)) {
      *ticks = read;
      *at = before + (after - before) / 2;
      return true;
    }
  }
  return false;
}

TEST(SysClock, TheCounterKeepsTheSystemClocksTime) {
  const int64_t frequency = SysCounterFrequency();
  ASSERT_GT(frequency, 0);
  int64_t start = 0, end = 0;
  Clock::time_point started, ended;
  ASSERT_TRUE(ReadTogether(&start, &started));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(ReadTogether(&end, &ended));
  const double counted = (double)(end - start) / (double)frequency;
  const double clocked = std::chrono::duration<double>(ended - started).count();
  EXPECT_NEAR(counted, clocked, clocked * 0.005) << "frequency " << frequency;
  // The rate is settled: asked again, the same.
  EXPECT_EQ(SysCounterFrequency(), frequency);
}

}  // namespace
