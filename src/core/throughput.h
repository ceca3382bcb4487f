// Timing and throughput figures of a run, on the high-resolution counter.
#ifndef KDMA_TRANSFER_THROUGHPUT_H
#define KDMA_TRANSFER_THROUGHPUT_H

#include <cstdint>

#include "core/backend.h"

// One per run.
struct ThroughputClock {
  const Backend* backend = nullptr;  // whose clock
  int64_t frequency = 1;             // counts per second
  int64_t start = 0;
  int64_t last_report = 0;
  uint64_t bytes_at_last_report = 0;
};

// Reads the counter frequency of the backend's clock (core/backend.h); once
// per run, before the buffer is prepared.
void InitClock(ThroughputClock* clock, const Backend& backend);

// Reads the start count, immediately before the first round.
void StartClock(ThroughputClock* clock);

// `counts` of the counter in seconds.
double ClockSeconds(const ThroughputClock& clock, int64_t counts);

// A duration to divide by: never below a nanosecond, so that a rate over
// no elapsed time stays finite.
double AtLeastShortestDuration(double seconds);

#endif
