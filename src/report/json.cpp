#include "report/json.h"

namespace {

ReportJson FailureJson(const StepRow& row) {
  // A default-constructed ReportJson is null.
  if (!row.has_failure) return ReportJson();
  const TransferFailure& f = row.first_failure;
  ReportJson failure = ReportJson::object();
  failure["warmup"] = f.warmup;
  failure["transfer"] = f.index;
  failure["bytes"] = f.result.bytes;
  failure["error"] = f.result.error;
  failure["timed_out"] = f.result.taken;
  failure["over_reported"] = f.result.over_reported;
  failure["mismatched_bytes"] = f.mismatches;
  // `first` holds zeros when nothing mismatched, which would read as a real mismatch at offset 0,
  // so null is written instead.
  if (f.mismatches > 0)
    failure["first_mismatch"] = {
        {"offset", f.first.offset}, {"expected", f.first.expected}, {"received", f.first.received}};
  else
    failure["first_mismatch"] = ReportJson();
  return failure;
}

}  // namespace

ReportJson TextOrNull(const std::string& text) {
  return text.empty() ? ReportJson() : ReportJson(text);
}

ReportJson LatencyJson(const LatencyFigures& l) {
  ReportJson latency = ReportJson::object();
  const std::pair<const char*, double> figures[] = {
      {"min", l.min_us},   {"p50", l.p50_us}, {"p90", l.p90_us},   {"p99", l.p99_us},
      {"p999", l.p999_us}, {"max", l.max_us}, {"mean", l.mean_us},
  };
  // Without a successful transfer the keys stay and their values become null, so a latency of 0
  // always means a measured one.
  for (const auto& figure : figures)
    latency[figure.first] = l.any ? ReportJson(figure.second) : ReportJson();
  return latency;
}

ReportJson StepRowJson(const StepRow& row) {
  ReportJson result = ReportJson::object();
  result["size"] = row.size;
  result["transfers"] = row.transfers;
  result["failed"] = row.failed;
  result["mismatches"] = row.mismatched;
  result["bytes"] = row.bytes;
  result["warmup_failed"] = row.warmup_failed;
  result["seconds"] = row.seconds;
  result["mb_per_s"] = row.mb_per_s;
  result["transfers_per_s"] = row.transfers_per_s;
  result["latency_us"] = LatencyJson(row.latency);
  result["complete"] = row.complete;
  result["first_failure"] = FailureJson(row);
  if (row.iodepth > 1 || row.several_depths) {
    // Every request made is told: counted, cancelled at the run's end, or
    // not given back.
    result["iodepth"] = row.iodepth;
    result["cancelled"] = row.cancelled;
    result["stuck"] = row.stuck;
  }
  return result;
}

ReportJson ModelJson(const ModelFit& fit) {
  ReportJson model = ReportJson::object();
  model["fitted"] = fit.ok;
  // Without a fit the figures are left out altogether, so a reader has to look at "fitted" before
  // it asks for them.
  if (!fit.ok) {
    model["reason"] = fit.reason;
    return model;
  }
  // Seconds become microseconds and bytes per second become MB/s of 10^6 bytes: 0.000002 s is
  // written as 2, and 3.5e9 bytes per second as 3500.
  model["overhead_us"] = fit.model.t0_seconds * 1e6;
  model["bandwidth_mb_per_s"] = fit.model.bytes_per_second / 1e6;
  model["half_bandwidth_bytes"] = fit.half_bandwidth_bytes;
  model["ninety_percent_bytes"] = fit.ninety_percent_bytes;
  model["max_residual"] = fit.max_relative_residual;
  model["max_residual_size"] = fit.worst_size_bytes;
  model["overhead_clamped"] = fit.t0_clamped;
  return model;
}

namespace {

// null without a successful transfer in the interval.
ReportJson IntervalLatencyJson(const IntervalRow& row) {
  if (!row.has_latency) return ReportJson();
  return {{"p50", row.p50_us}, {"p99", row.p99_us}, {"max", row.max_us}};
}

}  // namespace

ReportJson IntervalsJson(const std::vector<IntervalRow>& rows) {
  ReportJson intervals = ReportJson::array();
  for (const IntervalRow& row : rows)
    intervals.push_back({{"elapsed_seconds", row.elapsed_seconds},
                         {"seconds", row.seconds},
                         {"mb_per_s", row.mb_per_s},
                         {"total_mb_per_s", row.total_mb_per_s},
                         {"total_transfers", row.transfers},
                         {"total_failed", row.failed},
                         {"total_bytes", row.bytes},
                         {"latency_us", IntervalLatencyJson(row)}});
  return intervals;
}

ReportJson AggregateJson(const AggregateRow& a) {
  ReportJson aggregate = ReportJson::object();
  aggregate["jobs"] = a.jobs;
  aggregate["transfers"] = a.transfers;
  aggregate["failed"] = a.failed;
  aggregate["mismatches"] = a.mismatched;
  aggregate["bytes"] = a.bytes;
  aggregate["warmup_failed"] = a.warmup_failed;
  aggregate["seconds"] = a.seconds;
  aggregate["mb_per_s"] = a.mb_per_s;
  aggregate["transfers_per_s"] = a.transfers_per_s;
  aggregate["latency_us"] = LatencyJson(a.latency);
  return aggregate;
}

ReportJson JobsIntervalsJson(const std::vector<JobsIntervalRow>& rows) {
  ReportJson intervals = ReportJson::array();
  for (const JobsIntervalRow& row : rows)
    intervals.push_back({{"elapsed_seconds", row.elapsed_seconds},
                         {"read_mb_per_s", row.read_mb_per_s},
                         {"write_mb_per_s", row.write_mb_per_s},
                         {"total_mb_per_s", row.total_mb_per_s},
                         {"total_transfers", row.transfers},
                         {"total_failed", row.failed}});
  return intervals;
}

// `into` must be null or an object: a key turns null into an object, and the library throws on any
// other type. Expected 240 and got 245 give an xor of 5 and the bits 0 and 2, counted from the
// lowest.
void AddByteMismatch(ReportJson* into, uint64_t offset, uint8_t expected, uint8_t got) {
  ReportJson& one = *into;
  one["offset"] = offset;
  one["expected"] = expected;
  one["got"] = got;
  uint8_t x = (uint8_t)(expected ^ got);
  one["xor"] = x;
  // Made an array up front, so that equal bytes give an empty list rather than null.
  ReportJson bits = ReportJson::array();
  for (int b = 0; b < 8; b++)
    if (x & (1u << b)) bits.push_back(b);
  one["bits"] = bits;
}

std::string JsonText(const ReportJson& document) {
  // The library's default error handler would throw on a byte that is not UTF-8. The `false` keeps
  // valid non-ASCII text as it is instead of escaping it.
  return document.dump(2, ' ', false, ReportJson::error_handler_t::replace) + "\n";
}
