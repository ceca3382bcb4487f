#include "core/clock_wait.h"

#include <chrono>
#include <thread>

void PassTime(const Backend& backend, int64_t ticks) {
  if (ticks <= 0) return;
  if (backend.advance_clock && backend.advance_clock(ticks)) return;
  const int64_t frequency = CounterFrequency(backend);
  const double seconds = (double)ticks / (double)frequency;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool ClockSimulated(const Backend& backend) {
  return backend.advance_clock && backend.advance_clock(0);
}
