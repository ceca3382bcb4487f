/*
 * Times the rounds on the performance counter and prints their progress and totals. InitClock sets
 * the frequency and StartClock the zero point; both come before the reports, which turn count
 * differences into seconds. The shared run_clock also keeps the time and byte total of the last
 * progress line, so the next one can give the rate since then.
 */
#include "throughput.h"

#include <cstdio>

#include "../output/console.h"
#include "../platform/win32.h"

namespace {

struct ThroughputClock {
  int64_t frequency = 1;
  int64_t start = 0;
  int64_t last_report = 0;
  uint64_t bytes_at_last_report = 0;
};

ThroughputClock run_clock;

constexpr double kSmallestDuration = 1e-9;

int64_t ReadCounter(void) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// At a frequency of 10,000,000, a difference of 5,000,000 counts is 0.5 s.
double Seconds(int64_t counts) { return (double)counts / (double)run_clock.frequency; }

// Two counter reads can be equal; the floor keeps the progress rates from dividing by zero.
double AtLeastSmallest(double seconds) { return seconds > 0 ? seconds : kSmallestDuration; }

}  // namespace

void InitClock(void) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  run_clock = ThroughputClock();
  // Seconds divides by the frequency, so it must not be 0.
  run_clock.frequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}

void StartClock(void) {
  run_clock.start = ReadCounter();
  run_clock.last_report = run_clock.start;
  run_clock.bytes_at_last_report = 0;
}

void ReportRound(int32_t r, int32_t n, const RoundResult& result, const RoundStats& stats) {
  if (n == 1) return;

  // Failures are printed at any round count, before the limits below can return.
  if (!result.ok) {
    Print("[%d/%d] FAIL (%u bytes", r, n, result.bytes);
    if (result.mismatches > 0)
      Print(", %lld pattern mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x",
            (long long)result.mismatches, (unsigned long long)result.first.offset,
            result.first.expected, result.first.received);
    Print(")\n");
    fflush(stdout);
  }

  if (n <= kPerRoundLineLimit) {
    if (result.ok) Print("[%d/%d] PASS (%u bytes)\n", r, n, result.bytes);
    return;
  }

  int64_t now = ReadCounter();
  double since_report = Seconds(now - run_clock.last_report);
  // With rounds of 2 s each, the first line comes after round 3, at 6 s. The last round gets its
  // line however little time has passed.
  if (since_report < kProgressIntervalSeconds && r != n) return;

  double elapsed = AtLeastSmallest(Seconds(now - run_clock.start));
  double interval = AtLeastSmallest(since_report);
  uint64_t interval_bytes = stats.total_bytes - run_clock.bytes_at_last_report;
  Print(
      "progress: round %d/%d, total %llu bytes, elapsed %.1fs, %.1f MB/s (last %.1fs: %.1f MB/s)\n",
      r, n, (unsigned long long)stats.total_bytes, elapsed,
      (double)stats.total_bytes / elapsed / 1e6, interval, (double)interval_bytes / interval / 1e6);
  // Moved on only when a line was printed, so rounds without one count towards the next interval.
  run_clock.last_report = now;
  run_clock.bytes_at_last_report = stats.total_bytes;
  fflush(stdout);
}

void ReportEnd(int32_t n, const RoundStats& stats) {
  double elapsed = Seconds(ReadCounter() - run_clock.start);
  if (n == 1) {
    Print("%llu bytes transferred in %fs\n", (unsigned long long)stats.total_bytes, elapsed);
    return;
  }
  Print("===== Loop Summary =====\n");
  Print("Rounds : %d ok / %d failed\n", stats.passed, stats.failed);
  Print("Total  : %llu bytes in %.3f s (%.1f MB/s)\n", (unsigned long long)stats.total_bytes,
        elapsed, (double)stats.total_bytes / elapsed / 1e6);
  Print("========================\n\n");
}
