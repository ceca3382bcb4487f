// Timing and throughput figures of the rounds, on the high-resolution
// counter.
#ifndef KDMA_TRANSFER_THROUGHPUT_H
#define KDMA_TRANSFER_THROUGHPUT_H

#include <cstdint>

#include "rounds.h"

// Rounds up to this many get a PASS line each; more get progress lines.
constexpr int32_t kPerRoundLineLimit = 100;
constexpr double kProgressIntervalSeconds = 5.0;

// Reads the counter frequency; once per run, before the buffer is prepared.
void InitClock(void);

// Reads the start count, immediately before the first round.
void StartClock(void);

// After round r of n, with the stats already counting it.
void ReportRound(int32_t r, int32_t n, const RoundResult& result, const RoundStats& stats);

// After the last round: the elapsed-time line or the loop summary.
void ReportEnd(int32_t n, const RoundStats& stats);

#endif
