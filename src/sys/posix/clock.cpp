// The high-resolution counter: CLOCK_MONOTONIC in nanoseconds, or, for a
// program that prefers it, the processor's time-stamp counter where the
// kernel keeps its own time by it (x86-64 with clocksource "tsc", which
// the kernel takes only once it has found the counter invariant and in
// step across processors): that register read in place, some 13 ns where
// clock_gettime takes 30. Its rate is measured against CLOCK_MONOTONIC_RAW
// from the preference on: asked for early, the rate waits until the two
// readings are 10 ms apart, which puts it within a few parts in a million.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "sys/sys.h"

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kCalibrationNs = 10000000;

int64_t ClockNs(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (int64_t)now.tv_sec * kNanosecondsPerSecond + now.tv_nsec;
}

#if defined(__x86_64__)

std::atomic<bool> preferred{false};

bool KernelTimesByTsc(void) {
  FILE* file = fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "re");
  if (!file) return false;
  char name[32] = "";
  bool tsc = fgets(name, sizeof name, file) && strcmp(name, "tsc\n") == 0;
  fclose(file);
  return tsc;
}

// The time-stamp counter and CLOCK_MONOTONIC_RAW read together: of a few
// tries the one the clock bracketed closest, its clock reading the middle.
struct Pair {
  int64_t ticks = 0;
  int64_t ns = 0;
};

Pair ReadPair(void) {
  Pair best;
  int64_t best_spread = INT64_MAX;
  for (int i = 0; i < 5; i++) {
    int64_t before = ClockNs(CLOCK_MONOTONIC_RAW);
    int64_t ticks = (int64_t)__rdtsc();
    int64_t after = ClockNs(CLOCK_MONOTONIC_RAW);
    if (after - before < best_spread) {
      best_spread = after - before;
      best.ticks = ticks;
      best.ns = before + (after - before) / 2;
    }
  }
  return best;
}

struct TscClock {
  bool on = false;
  Pair start;
};

const TscClock& Tsc(void) {
  static const TscClock clock = [] {
    TscClock made;
    made.on = preferred.load() && KernelTimesByTsc();
    if (made.on) made.start = ReadPair();
    return made;
  }();
  return clock;
}

int64_t TscFrequency(const TscClock& clock) {
  int64_t wait = clock.start.ns + kCalibrationNs - ClockNs(CLOCK_MONOTONIC_RAW);
  if (wait > 0) {
    struct timespec pause = {(time_t)(wait / kNanosecondsPerSecond),
                             (long)(wait % kNanosecondsPerSecond)};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  Pair end = ReadPair();
  long double rate = (long double)(end.ticks - clock.start.ticks) * kNanosecondsPerSecond /
                     (long double)(end.ns - clock.start.ns);
  return rate >= 1 ? (int64_t)(rate + 0.5L) : 1;
}

}  // namespace

void SysPreferProcessorCounter(void) {
  preferred.store(true);
  // Settled now, its rate's measure begun.
  (void)Tsc();
}

int64_t SysCounter(void) {
  if (Tsc().on) return (int64_t)__rdtsc();
  return ClockNs(CLOCK_MONOTONIC);
}

int64_t SysCounterFrequency(void) {
  static const int64_t frequency = Tsc().on ? TscFrequency(Tsc()) : kNanosecondsPerSecond;
  return frequency;
}

#else

}  // namespace

void SysPreferProcessorCounter(void) {}

int64_t SysCounter(void) { return ClockNs(CLOCK_MONOTONIC); }

int64_t SysCounterFrequency(void) { return kNanosecondsPerSecond; }

#endif
