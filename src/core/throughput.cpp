/*
 * Turns counter readings into seconds; InitClock has to come before StartClock, which reads
 * through the backend pointer stored there.
 */
#include "core/throughput.h"

namespace {

constexpr double kShortestDuration = 1e-9;

}  // namespace

void InitClock(ThroughputClock* clock, const Backend& backend) {
  *clock = ThroughputClock();
  // Only the address is kept, so the backend must outlive the clock.
  clock->backend = &backend;
  clock->frequency = CounterFrequency(backend);
}

void StartClock(ThroughputClock* clock) {
  clock->start = ReadCounter(*clock->backend);
  clock->last_report = clock->start;
  clock->bytes_at_last_report = 0;
}

double ClockSeconds(const ThroughputClock& clock, int64_t counts) {
  return (double)counts / (double)clock.frequency;
}

double AtLeastShortestDuration(double seconds) { return seconds > 0 ? seconds : kShortestDuration; }
