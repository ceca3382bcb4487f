#include "report/csv.h"

#include <cstdarg>
#include <cstdio>

#if defined(__GNUC__)
#define KDMA_CSV_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KDMA_CSV_FORMAT(f, a)
#endif

namespace {

constexpr char kHeader[] =
    "size,transfers,failed,mismatches,bytes,warmup_failed,seconds,mb_per_s,transfers_per_s,"
    "latency_min_us,latency_p50_us,latency_p90_us,latency_p99_us,latency_p999_us,latency_max_us,"
    "latency_mean_us,complete\n";

constexpr char kIntervalHeader[] =
    "elapsed_seconds,seconds,job,bytes,transfers,failed,mb_per_s,latency_p50_us,latency_p99_us,"
    "latency_max_us\n";

// printf onto the end of `out`; a cell is never longer than the buffer.
void Append(std::string* out, const char* format, ...) KDMA_CSV_FORMAT(2, 3);

void Append(std::string* out, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A negative length is a formatting error and adds nothing; 256 or more means the text was cut,
  // and the 255 characters that fit are kept.
  if (length > 0)
    out->append(text, (size_t)length < sizeof text ? (size_t)length : sizeof text - 1);
}

}  // namespace

std::string IntervalCsvDocument(const std::vector<IntervalSeries>& jobs) {
  std::string csv = kIntervalHeader;
  for (const IntervalSeries& job : jobs) {
    const IntervalRow* before = nullptr;
    for (const IntervalRow& row : job.rows) {
      Append(&csv, "%.6f,%.6f,%s,%llu,%llu,%llu,%.6f", row.elapsed_seconds, row.seconds,
             job.job.c_str(), (unsigned long long)(row.bytes - (before ? before->bytes : 0)),
             (unsigned long long)(row.transfers - (before ? before->transfers : 0)),
             (unsigned long long)(row.failed - (before ? before->failed : 0)), row.mb_per_s);
      if (row.has_latency)
        Append(&csv, ",%.3f,%.3f,%.3f\n", row.p50_us, row.p99_us, row.max_us);
      else
        csv += ",,,\n";
      before = &row;
    }
  }
  return csv;
}

std::string PerfCsvDocument(const std::vector<StepRow>& rows) {
  std::string csv = kHeader;
  for (const StepRow& row : rows) {
    Append(&csv, "%llu,%llu,%llu,%llu,%llu,%llu,%.9f,%.6f,%.3f", (unsigned long long)row.size,
           (unsigned long long)row.transfers, (unsigned long long)row.failed,
           (unsigned long long)row.mismatched, (unsigned long long)row.bytes,
           (unsigned long long)row.warmup_failed, row.seconds, row.mb_per_s, row.transfers_per_s);
    const LatencyFigures& l = row.latency;
    // Both branches write seven commas, so a row has 17 columns with or without latencies.
    if (l.any)
      Append(&csv, ",%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f", l.min_us, l.p50_us, l.p90_us, l.p99_us,
             l.p999_us, l.max_us, l.mean_us);
    else
      csv += ",,,,,,,";
    csv += row.complete ? ",1\n" : ",0\n";
  }
  return csv;
}
