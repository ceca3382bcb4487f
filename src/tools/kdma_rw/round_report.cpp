#include "tools/kdma_rw/round_report.h"

#include "tools/kdma_rw/messages.h"

bool ReportRound(const Console& console, ThroughputClock* clock, int32_t r, int32_t n,
                 const RoundResult& result, const RoundStats& stats) {
  if (n == 1) return true;

  if (!result.ok) {
    Print(console, kMsgRoundFailStart, r, n, result.bytes);
    if (result.mismatches > 0)
      Print(console, kMsgRoundFailMismatches, (long long)result.mismatches,
            (unsigned long long)result.first.offset, result.first.expected, result.first.received);
    Print(console, kMsgRoundFailEnd);
    FlushStatus(console);
  }

  if (n <= kPerRoundLineLimit) {
    if (result.ok) Print(console, kMsgRoundPass, r, n, result.bytes);
    return !StatusLinesLost(console);
  }

  int64_t now = ReadCounter(*clock->backend);
  double since_report = ClockSeconds(*clock, now - clock->last_report);
  // Only a FAIL line was printed, if any: the loop's cost per round is a
  // look at the stream only then.
  if (since_report < kProgressIntervalSeconds && r != n)
    return result.ok || !StatusLinesLost(console);
  return ReportProgress(console, clock, r, n, stats);
}

bool ReportProgress(const Console& console, ThroughputClock* clock, int32_t r, int32_t n,
                    const RoundStats& stats) {
  int64_t now = ReadCounter(*clock->backend);
  double since_report = ClockSeconds(*clock, now - clock->last_report);
  double elapsed = AtLeastShortestDuration(ClockSeconds(*clock, now - clock->start));
  double interval = AtLeastShortestDuration(since_report);
  uint64_t interval_bytes = stats.total_bytes - clock->bytes_at_last_report;
  Print(console, kMsgProgress, r, n, (unsigned long long)stats.total_bytes, elapsed,
        (double)stats.total_bytes / elapsed / 1e6, interval,
        (double)interval_bytes / interval / 1e6);
  clock->last_report = now;
  clock->bytes_at_last_report = stats.total_bytes;
  FlushStatus(console);
  return !StatusLinesLost(console);
}

void ReportEnd(const Console& console, const ThroughputClock& clock, int32_t n,
               const RoundStats& stats) {
  double elapsed = ClockSeconds(clock, ReadCounter(*clock.backend) - clock.start);
  if (n == 1) {
    Print(console, kMsgTransferred, (unsigned long long)stats.total_bytes, elapsed);
    return;
  }
  Print(console, kMsgSummaryHead);
  Print(console, kMsgSummaryRounds, stats.passed, stats.failed);
  // The rate, like the progress lines', never over an elapsed time of 0;
  // and nothing moved is 0 MB/s.
  double rate = stats.total_bytes == 0
                    ? 0.0
                    : (double)stats.total_bytes / AtLeastShortestDuration(elapsed) / 1e6;
  Print(console, kMsgSummaryTotal, (unsigned long long)stats.total_bytes, elapsed, rate);
  Print(console, kMsgSummaryEnd);
}
