// The lines of the rounds as they run and at their end: a PASS or FAIL
// line per round up to kPerRoundLineLimit rounds, progress lines beyond,
// and the elapsed-time line or the loop summary.
#ifndef KDMA_RW_ROUND_REPORT_H
#define KDMA_RW_ROUND_REPORT_H

#include <cstdint>

#include "core/throughput.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/rounds.h"

// Rounds up to this many get a PASS line each; more get progress lines.
constexpr int32_t kPerRoundLineLimit = 100;
constexpr double kProgressIntervalSeconds = 5.0;

// After round r of n, with the stats already counting it. False when the
// line it printed could not be written (StatusLinesLost): the rounds end.
bool ReportRound(const Console& console, ThroughputClock* clock, int32_t r, int32_t n,
                 const RoundResult& result, const RoundStats& stats);

// The progress line after round r of n, now: the one printed every
// kProgressIntervalSeconds, asked for at another time (kill -USR1). False
// when the status lines can no longer be written.
bool ReportProgress(const Console& console, ThroughputClock* clock, int32_t r, int32_t n,
                    const RoundStats& stats);

// After the last round: the elapsed-time line or the loop summary.
void ReportEnd(const Console& console, const ThroughputClock& clock, int32_t n,
               const RoundStats& stats);

#endif
