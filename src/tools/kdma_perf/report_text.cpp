#include "tools/kdma_perf/report_text.h"

#include "report/units.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

std::string SizeText(uint64_t bytes) {
  // Finds the largest power of 1024 not above the size; the 2^60 bound keeps the multiplication
  // from overflowing 64 bits. 4096 stops at unit 1024, divides evenly and goes to FormatByteSize.
  // 1448 leaves 424 over and prints as "1448 B". 1572864 is a whole number of KiB, but its unit is
  // 1 MiB, so it prints in bytes too. Zero keeps unit 1.
  uint64_t unit = 1;
  while (unit < (1ull << 60) && bytes >= unit * 1024) unit *= 1024;
  if (bytes % unit == 0) return FormatByteSize(bytes);
  return Formatted("%llu B", (unsigned long long)bytes);
}

const char* DirectionName(Direction direction) {
  return direction == kDirectionRead ? "read" : "write";
}

void PrintHead(FILE* stream, const PerfSettings& settings, const PerfJob& job,
               const char* interface_path) {
  PrintTo(stream, kPerfHead, CommandName(settings.command), job.target.node.c_str(),
          DirectionName(job.target.direction), interface_path);
  std::string length = settings.transfers > 0
                           ? Formatted(kPerfForTransfers, (unsigned long long)settings.transfers)
                           : Formatted(kPerfForSeconds, settings.seconds);
  if (settings.command == kPerfSweep && job.target.several_depths) {
    std::string depths;
    for (uint32_t depth : settings.iodepths)
      depths += (depths.empty() ? "" : ", ") + std::to_string(depth);
    PrintTo(stream, kPerfSweepPlanDepths, SizeText(settings.min_size).c_str(),
            SizeText(settings.max_size).c_str(), settings.steps, depths.c_str(),
            (unsigned long long)settings.warmup, length.c_str());
  } else if (settings.command == kPerfSweep)
    PrintTo(stream, kPerfSweepPlan, SizeText(settings.min_size).c_str(),
            SizeText(settings.max_size).c_str(), settings.steps,
            (unsigned long long)settings.warmup, length.c_str());
  else
    PrintTo(stream, kPerfRunPlan, SizeText(settings.size).c_str(),
            (unsigned long long)settings.warmup, length.c_str(), settings.interval_seconds);
}

void PrintRowHead(FILE* stream, bool depths) {
  if (depths)
    PrintTo(stream, kPerfRowHeadDepth);
  else
    PrintTo(stream, kPerfRowHead);
}

void PrintRow(FILE* stream, const StepRow& row, bool depths) {
  std::string size = SizeText(row.size);
  const LatencyFigures& l = row.latency;
  if (depths && l.any)
    PrintTo(stream, kPerfRowDepth, size.c_str(), row.iodepth, (unsigned long long)row.transfers,
            row.mb_per_s, row.transfers_per_s, l.min_us, l.p50_us, l.p99_us, l.p999_us, l.max_us,
            (unsigned long long)row.failed);
  else if (depths)
    PrintTo(stream, kPerfRowDepthNoLatency, size.c_str(), row.iodepth,
            (unsigned long long)row.transfers, row.mb_per_s, row.transfers_per_s, "-", "-", "-",
            "-", "-", (unsigned long long)row.failed);
  else if (l.any)
    PrintTo(stream, kPerfRow, size.c_str(), (unsigned long long)row.transfers, row.mb_per_s,
            row.transfers_per_s, l.min_us, l.p50_us, l.p99_us, l.p999_us, l.max_us,
            (unsigned long long)row.failed);
  else
    PrintTo(stream, kPerfRowNoLatency, size.c_str(), (unsigned long long)row.transfers,
            row.mb_per_s, row.transfers_per_s, "-", "-", "-", "-", "-",
            (unsigned long long)row.failed);
}

void PrintModel(FILE* stream, const ModelFit& fit, uint32_t depth) {
  const std::string name = depth ? Formatted(kPerfModelAtDepth, depth) : kPerfModelName;
  if (!fit.ok) {
    PrintTo(stream, kPerfModelRefused, name.c_str(), fit.reason);
    return;
  }
  PrintTo(stream, kPerfModel, name.c_str(), fit.model.t0_seconds * 1e6,
          fit.model.bytes_per_second / 1e6, fit.t0_clamped ? kPerfModelClamped : "");
  PrintTo(stream, kPerfModelSizes, name.c_str(), fit.half_bandwidth_bytes, fit.ninety_percent_bytes,
          fit.max_relative_residual * 100, SizeText(fit.worst_size_bytes).c_str());
}

void PrintIntervalHead(FILE* stream) { PrintTo(stream, kPerfIntervalHead); }

void PrintInterval(FILE* stream, const IntervalRow& row) {
  PrintTo(stream, kPerfInterval, row.elapsed_seconds, row.seconds, row.mb_per_s, row.total_mb_per_s,
          (unsigned long long)row.transfers, (unsigned long long)row.failed);
}

void PrintSummary(FILE* stream, const StepRow& row) {
  PrintTo(stream, kPerfSummary, SizeText(row.size).c_str(), (unsigned long long)row.transfers,
          (unsigned long long)row.failed, row.seconds, row.mb_per_s, row.transfers_per_s);
  const LatencyFigures& l = row.latency;
  if (l.any)
    PrintTo(stream, kPerfSummaryLatency, l.min_us, l.p50_us, l.p90_us, l.p99_us, l.p999_us,
            l.max_us, l.mean_us);
  else
    PrintTo(stream, kPerfSummaryNoLatency);
}

std::string FailureText(const PerfJob& job, const TransferFailure& failure) {
  const char* node = job.target.node.c_str();
  std::string size = SizeText(failure.size);
  const char* warmup = failure.warmup ? kPerfWarmUp : "";
  unsigned long long index = (unsigned long long)failure.index;
  const TransferResult& r = failure.result;
  // The tests run from the most specific cause to the least, and the first match decides the text.
  // A request's error code therefore wins over whatever its byte count would suggest.
  if (r.error != 0)
    return Formatted(kPerfRequestFailed, node, size.c_str(), warmup, index,
                     job.target.direction == kDirectionRead ? "ReadFile" : "WriteFile",
                     (unsigned long)r.error, ErrorMeaningNote(r.error).c_str(), r.bytes,
                     failure.size);
  if (r.taken)
    return Formatted(kPerfOverLimit, node, size.c_str(), warmup, index, r.bytes, failure.size);
  if (r.over_reported) return Formatted(kPerfOverReported, node, size.c_str(), warmup, index);
  if (!r.ok)
    return Formatted(kPerfEmptyCompletion, node, size.c_str(), warmup, index, r.bytes,
                     failure.size);
  // Reached only when the result itself is ok, so the failure must be one of data: `mismatches`
  // and `first` have to be filled in by then.
  return Formatted(kPerfMismatch, node, size.c_str(), warmup, index,
                   (unsigned long long)failure.mismatches, (unsigned long long)failure.first.offset,
                   failure.first.expected, failure.first.received);
}

void PrintProgress(FILE* human, const PerfJob& job) {
  const StepRow row = RowOfStep(job, false, false);
  PrintError(human, kPerfProgress, job.target.node.c_str(), DirectionName(job.target.direction),
             SizeText(row.size).c_str(), (unsigned long long)row.transfers,
             (unsigned long long)row.failed, row.seconds, row.mb_per_s, row.transfers_per_s);
}

void PrintFailure(FILE* human, const PerfJob& job, const TransferFailure& failure) {
  // The finished text is passed as an argument, so a percent sign in a node name is not taken for
  // a conversion.
  PrintError(human, "%s", FailureText(job, failure).c_str());
}

void PrintPatternHint(const PerfJob& job, const TransferFailure& failure, bool* told) {
  if (*told || !failure.begun_elsewhere) return;
  // A continuing card's bytes begun at 0x00 are a restarting card's; begun
  // at any other byte, a continuing check has nothing to suggest.
  if (!job.target.pattern_continues)
    PrintError(nullptr, kPerfPatternContinued, failure.begun_at);
  else if (failure.begun_at == 0)
    PrintError(nullptr, kPerfPatternRestarted);
  else
    return;
  *told = true;
}
