// The high-resolution counter: CLOCK_MONOTONIC in nanoseconds, unless the
// simulated card has put its own clock in place.
#include <time.h>

#include "sys/posix/hooks.h"
#include "sys/win32.h"

namespace {
ClockSource clock_source = nullptr;
int64_t clock_frequency = 1000000000;
}  // namespace

void SetClockSource(ClockSource source, int64_t frequency) {
  clock_source = source;
  clock_frequency = source ? frequency : 1000000000;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = clock_frequency;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (clock_source) {
    count->QuadPart = clock_source();
    return TRUE;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  count->QuadPart = (LONGLONG)now.tv_sec * 1000000000 + now.tv_nsec;
  return TRUE;
}
