#include "tools/kdma_perf/report_json.h"

#include <nlohmann/json.hpp>

#include "tools/kdma_perf/jobs_run.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/report_text.h"

namespace {

using Json = nlohmann::ordered_json;

Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

Json Cpu(const PerfSettings& s) {
  if (s.nodes.size() <= 1) return s.cpu >= 0 ? Json(s.cpu) : Json();
  if (s.cpus.empty()) return Json();
  Json cpus = Json::array();
  for (int32_t cpu : s.cpus) cpus.push_back(cpu);
  return cpus;
}

Json Settings(const PerfSettings& s, uint64_t page_size) {
  Json settings = Json::object();
  if (s.command == kPerfSweep) {
    settings["min"] = s.min_size;
    settings["max"] = s.max_size;
    settings["steps"] = s.steps;
  } else {
    settings["size"] = s.size;
    settings["interval"] = s.interval_seconds;
  }
  settings["time"] = s.transfers > 0 ? Json() : Json(s.seconds);
  settings["transfers"] = s.transfers > 0 ? Json(s.transfers) : Json();
  settings["warmup"] = s.warmup;
  settings["device"] = s.device >= 0 ? Json(s.device) : Json();
  settings["address"] = s.address;
  settings["align"] = s.align > 0 ? s.align : page_size;
  settings["cpu"] = Cpu(s);
  settings["eop"] = s.eop;
  settings["verify"] = s.verify;
  settings["timeout_ms"] = s.timeout_ms;
  settings["json"] = TextOrNull(s.json);
  settings["csv"] = TextOrNull(s.csv);
  settings["plot"] = TextOrNull(s.plot);
  settings["quiet"] = s.quiet;
  if (s.nodes.size() > 1) settings["junit"] = TextOrNull(s.junit);
  return settings;
}

Json Latency(const LatencyFigures& l) {
  Json latency = Json::object();
  const std::pair<const char*, double> figures[] = {
      {"min", l.min_us},   {"p50", l.p50_us}, {"p90", l.p90_us},   {"p99", l.p99_us},
      {"p999", l.p999_us}, {"max", l.max_us}, {"mean", l.mean_us},
  };
  for (const auto& figure : figures) latency[figure.first] = l.any ? Json(figure.second) : Json();
  return latency;
}

Json Failure(const StepRow& row) {
  if (!row.has_failure) return Json();
  const TransferFailure& f = row.first_failure;
  Json failure = Json::object();
  failure["warmup"] = f.warmup;
  failure["transfer"] = f.index;
  failure["bytes"] = f.result.bytes;
  failure["error"] = f.result.error;
  failure["timed_out"] = f.result.taken;
  failure["over_reported"] = f.result.over_reported;
  failure["mismatched_bytes"] = f.mismatches;
  if (f.mismatches > 0)
    failure["first_mismatch"] = {
        {"offset", f.first.offset}, {"expected", f.first.expected}, {"received", f.first.received}};
  else
    failure["first_mismatch"] = Json();
  return failure;
}

Json Result(const StepRow& row) {
  Json result = Json::object();
  result["size"] = row.size;
  result["transfers"] = row.transfers;
  result["failed"] = row.failed;
  result["mismatches"] = row.mismatched;
  result["bytes"] = row.bytes;
  result["warmup_failed"] = row.warmup_failed;
  result["seconds"] = row.seconds;
  result["mb_per_s"] = row.mb_per_s;
  result["transfers_per_s"] = row.transfers_per_s;
  result["latency_us"] = Latency(row.latency);
  result["complete"] = row.complete;
  result["first_failure"] = Failure(row);
  return result;
}

Json Model(const ModelFit& fit) {
  Json model = Json::object();
  model["fitted"] = fit.ok;
  if (!fit.ok) {
    model["reason"] = fit.reason;
    return model;
  }
  model["overhead_us"] = fit.model.t0_seconds * 1e6;
  model["bandwidth_mb_per_s"] = fit.model.bytes_per_second / 1e6;
  model["half_bandwidth_bytes"] = fit.half_bandwidth_bytes;
  model["ninety_percent_bytes"] = fit.ninety_percent_bytes;
  model["max_residual"] = fit.max_relative_residual;
  model["max_residual_size"] = fit.worst_size_bytes;
  model["overhead_clamped"] = fit.t0_clamped;
  return model;
}

Json Intervals(const std::vector<IntervalRow>& rows) {
  Json intervals = Json::array();
  for (const IntervalRow& row : rows)
    intervals.push_back({{"elapsed_seconds", row.elapsed_seconds},
                         {"seconds", row.seconds},
                         {"mb_per_s", row.mb_per_s},
                         {"total_mb_per_s", row.total_mb_per_s},
                         {"total_transfers", row.transfers},
                         {"total_failed", row.failed},
                         {"total_bytes", row.bytes}});
  return intervals;
}

uint64_t PageSize(void) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

}  // namespace

std::string PerfJsonDocument(const PerfSettings& settings, const char* interface_path,
                             const PerfJob& job, const PerfResults& results) {
  Json document = Json::object();
  document["tool"] = "kdma_perf";
  document["version"] = KDMA_VERSION;
  document["command"] = CommandName(settings.command);
  document["device"] = TextOrNull(interface_path);
  document["node"] = settings.node;
  document["node_path"] = TextOrNull(job.node_path);
  document["direction"] = DirectionName(job.target.direction);
  document["settings"] = Settings(settings, PageSize());
  Json rows = Json::array();
  for (const StepRow& row : results.rows) rows.push_back(Result(row));
  document["results"] = rows;
  if (settings.command == kPerfSweep)
    document["model"] = results.has_model ? Model(results.fit) : Json();
  else
    document["intervals"] = Intervals(job.intervals);
  document["interrupted"] = results.interrupted;
  document["timed_out"] = results.timed_out;
  document["stuck"] = results.stuck;
  document["error"] = TextOrNull(results.error);
  document["status"] = results.status;
  // Paths and names come from the command line and the system, in any
  // encoding: bytes that are not UTF-8 are replaced rather than refused.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

Json Aggregate(const AggregateRow& a) {
  Json aggregate = Json::object();
  aggregate["jobs"] = a.jobs;
  aggregate["transfers"] = a.transfers;
  aggregate["failed"] = a.failed;
  aggregate["mismatches"] = a.mismatched;
  aggregate["bytes"] = a.bytes;
  aggregate["warmup_failed"] = a.warmup_failed;
  aggregate["seconds"] = a.seconds;
  aggregate["mb_per_s"] = a.mb_per_s;
  aggregate["transfers_per_s"] = a.transfers_per_s;
  aggregate["latency_us"] = Latency(a.latency);
  return aggregate;
}

}  // namespace

std::string PerfJobsJsonDocument(const PerfSettings& settings, const char* interface_path,
                                 const std::vector<const PerfJob*>& jobs,
                                 const JobsResults& results) {
  Json document = Json::object();
  document["tool"] = "kdma_perf";
  document["version"] = KDMA_VERSION;
  document["command"] = CommandName(settings.command);
  document["device"] = TextOrNull(interface_path);
  Json nodes = Json::array();
  for (const std::string& node : settings.nodes) nodes.push_back(node);
  document["nodes"] = nodes;
  document["settings"] = Settings(settings, PageSize());
  Json list = Json::array();
  for (size_t i = 0; i < jobs.size(); i++) {
    const PerfJob& job = *jobs[i];
    Json entry = Json::object();
    entry["node"] = job.target.node;
    entry["node_path"] = TextOrNull(job.node_path);
    entry["direction"] = DirectionName(job.target.direction);
    entry["cpu"] = i < settings.cpus.size() ? Json(settings.cpus[i]) : Json();
    if (i < results.rows.size()) {
      const Json result = Result(results.rows[i]);
      for (auto field = result.begin(); field != result.end(); ++field) entry[field.key()] = *field;
    }
    entry["intervals"] = Intervals(job.intervals);
    list.push_back(entry);
  }
  document["jobs"] = list;
  Json aggregate = Json::object();
  aggregate["read"] = results.has_read ? Aggregate(results.read) : Json();
  aggregate["write"] = results.has_write ? Aggregate(results.write) : Json();
  aggregate["total"] = results.rows.empty() ? Json() : Aggregate(results.total);
  document["aggregate"] = aggregate;
  Json intervals = Json::array();
  for (const JobsIntervalRow& row : results.intervals)
    intervals.push_back({{"elapsed_seconds", row.elapsed_seconds},
                         {"read_mb_per_s", row.read_mb_per_s},
                         {"write_mb_per_s", row.write_mb_per_s},
                         {"total_mb_per_s", row.total_mb_per_s},
                         {"total_transfers", row.transfers},
                         {"total_failed", row.failed}});
  document["intervals"] = intervals;
  document["interrupted"] = results.interrupted;
  document["timed_out"] = results.timed_out;
  document["stuck"] = results.stuck;
  document["error"] = TextOrNull(results.error);
  document["status"] = results.status;
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
