#include "core/throughput.h"

#include <cstdio>

#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"

namespace {

constexpr double kSmallestDuration = 1e-9;

double Seconds(const ThroughputClock& clock, int64_t counts) {
  return (double)counts / (double)clock.frequency;
}

double AtLeastSmallest(double seconds) { return seconds > 0 ? seconds : kSmallestDuration; }

}  // namespace

void InitClock(ThroughputClock* clock, const Backend& backend) {
  *clock = ThroughputClock();
  clock->backend = &backend;
  clock->frequency = CounterFrequency(backend);
}

void StartClock(ThroughputClock* clock) {
  clock->start = ReadCounter(*clock->backend);
  clock->last_report = clock->start;
  clock->bytes_at_last_report = 0;
}

void ReportRound(ThroughputClock* clock, int32_t r, int32_t n, const RoundResult& result,
                 const RoundStats& stats) {
  if (n == 1) return;

  if (!result.ok) {
    Print(kMsgRoundFailStart, r, n, result.bytes);
    if (result.mismatches > 0)
      Print(kMsgRoundFailMismatches, (long long)result.mismatches,
            (unsigned long long)result.first.offset, result.first.expected, result.first.received);
    Print(kMsgRoundFailEnd);
    FlushStatus();
  }

  if (n <= kPerRoundLineLimit) {
    if (result.ok) Print(kMsgRoundPass, r, n, result.bytes);
    return;
  }

  int64_t now = ReadCounter(*clock->backend);
  double since_report = Seconds(*clock, now - clock->last_report);
  if (since_report < kProgressIntervalSeconds && r != n) return;

  double elapsed = AtLeastSmallest(Seconds(*clock, now - clock->start));
  double interval = AtLeastSmallest(since_report);
  uint64_t interval_bytes = stats.total_bytes - clock->bytes_at_last_report;
  Print(kMsgProgress, r, n, (unsigned long long)stats.total_bytes, elapsed,
        (double)stats.total_bytes / elapsed / 1e6, interval,
        (double)interval_bytes / interval / 1e6);
  clock->last_report = now;
  clock->bytes_at_last_report = stats.total_bytes;
  FlushStatus();
}

void ReportEnd(const ThroughputClock& clock, int32_t n, const RoundStats& stats) {
  double elapsed = Seconds(clock, ReadCounter(*clock.backend) - clock.start);
  if (n == 1) {
    Print(kMsgTransferred, (unsigned long long)stats.total_bytes, elapsed);
    return;
  }
  Print(kMsgSummaryHead);
  Print(kMsgSummaryRounds, stats.passed, stats.failed);
  // The rate, like the progress lines', never over an elapsed time of 0;
  // and nothing moved is 0 MB/s.
  double rate =
      stats.total_bytes == 0 ? 0.0 : (double)stats.total_bytes / AtLeastSmallest(elapsed) / 1e6;
  Print(kMsgSummaryTotal, (unsigned long long)stats.total_bytes, elapsed, rate);
  Print(kMsgSummaryEnd);
}
