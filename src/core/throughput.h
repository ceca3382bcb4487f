// Timing and throughput figures of the rounds, on the high-resolution
// counter.
#ifndef KDMA_TRANSFER_THROUGHPUT_H
#define KDMA_TRANSFER_THROUGHPUT_H

#include <cstdint>

#include "core/backend.h"
#include "tools/kdma_rw/rounds.h"

// Rounds up to this many get a PASS line each; more get progress lines.
constexpr int32_t kPerRoundLineLimit = 100;
constexpr double kProgressIntervalSeconds = 5.0;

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

// After round r of n, with the stats already counting it.
void ReportRound(ThroughputClock* clock, int32_t r, int32_t n, const RoundResult& result,
                 const RoundStats& stats);

// After the last round: the elapsed-time line or the loop summary.
void ReportEnd(const ThroughputClock& clock, int32_t n, const RoundStats& stats);

#endif
