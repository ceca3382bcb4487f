// The high-resolution counter: CLOCK_MONOTONIC in nanoseconds.
#include <time.h>

#include "sys/sys.h"

int64_t SysCounter(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

int64_t SysCounterFrequency(void) { return 1000000000; }
