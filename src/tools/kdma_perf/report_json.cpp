#include "tools/kdma_perf/report_json.h"

#include "report/json.h"
#include "sys/sys.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/jobs_run.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/report_text.h"

namespace {

using Json = ReportJson;

// One node gives a number, or null when cpu is negative. Several nodes give the list as typed, so
// cpus of 2 and 3 become [2,3], or null when none were named.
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
  settings["device"] = DeviceIndexJson(s);
  settings["address"] = s.address;
  settings["align"] = s.align > 0 ? s.align : page_size;
  settings["cpu"] = Cpu(s);
  settings["eop"] = s.eop;
  settings["verify"] = s.verify;
  settings["pattern"] = s.pattern_continues ? "continue" : "restart";
  if (s.iodepths.empty()) {
    settings["iodepth"] = s.iodepth;
  } else {
    Json depths = Json::array();
    for (uint32_t depth : s.iodepths) depths.push_back(depth);
    settings["iodepth"] = depths;
  }
  settings["timeout_ms"] = s.timeout_ms;
  settings["json"] = TextOrNull(s.json);
  settings["csv"] = TextOrNull(s.csv);
  settings["plot"] = TextOrNull(s.plot);
  if (s.command == kPerfRun) settings["interval_csv"] = TextOrNull(s.interval_csv);
  settings["quiet"] = s.quiet;
  if (s.nodes.size() > 1) settings["junit"] = TextOrNull(s.junit);
  return settings;
}

uint64_t PageSize(void) { return SysPageSize(); }

}  // namespace

std::string PerfJsonDocument(const CommandRun& run, const PerfSettings& settings,
                             const PerfJob& job, const PerfResults& results) {
  Json document = Json::object();
  document["node"] = settings.node;
  document["node_path"] = TextOrNull(job.node_path);
  document["direction"] = DirectionName(job.target.direction);
  document["settings"] = Settings(settings, PageSize());
  const Json summary = PerfSummaryJson(settings, results);
  for (auto field = summary.begin(); field != summary.end(); ++field)
    document[field.key()] = *field;
  if (settings.command == kPerfRun) document["intervals"] = IntervalsJson(job.intervals.rows);
  document["interrupted"] = results.interrupted;
  document["timed_out"] = results.timed_out;
  document["stuck"] = results.stuck;
  document["error"] = TextOrNull(results.error);
  return DocumentText(DocumentRunOf(run, CommandName(settings.command)), document, results.status);
}

ReportJson PerfSummaryJson(const PerfSettings& settings, const PerfResults& results) {
  Json summary = Json::object();
  Json rows = Json::array();
  for (const StepRow& row : results.rows) rows.push_back(StepRowJson(row));
  summary["results"] = rows;
  if (settings.command == kPerfSweep) summary["model"] = SweepModelJson(results);
  return summary;
}

ReportJson PerfJobJson(const PerfSettings& settings, const PerfJob& job, size_t index,
                       const JobsResults& results) {
  Json entry = Json::object();
  entry["node"] = job.target.node;
  entry["node_path"] = TextOrNull(job.node_path);
  entry["direction"] = DirectionName(job.target.direction);
  // The index pairs the job with its processor; a job past the end of the list gets null.
  entry["cpu"] = index < settings.cpus.size() ? Json(settings.cpus[index]) : Json();
  // A job without a row, as when the results hold fewer rows than jobs, keeps just the four fields
  // above.
  if (index < results.rows.size()) {
    const Json result = StepRowJson(results.rows[index]);
    // The row's fields are laid flat into the entry beside node and cpu, not nested. The row is
    // held in a named object because both ends of the loop must come from the same one.
    for (auto field = result.begin(); field != result.end(); ++field) entry[field.key()] = *field;
  }
  return entry;
}

ReportJson PerfAggregateJson(const JobsResults& results) {
  Json aggregate = Json::object();
  aggregate["read"] = results.has_read ? AggregateJson(results.read) : Json();
  aggregate["write"] = results.has_write ? AggregateJson(results.write) : Json();
  // Without rows there is nothing to total, so null is written rather than zeros.
  aggregate["total"] = results.rows.empty() ? Json() : AggregateJson(results.total);
  return aggregate;
}

std::string PerfJobsJsonDocument(const CommandRun& run, const PerfSettings& settings,
                                 const std::vector<const PerfJob*>& jobs,
                                 const JobsResults& results) {
  Json document = Json::object();
  Json nodes = Json::array();
  for (const std::string& node : settings.nodes) nodes.push_back(node);
  document["nodes"] = nodes;
  document["settings"] = Settings(settings, PageSize());
  Json list = Json::array();
  // Position i picks the job, its processor and its result row alike, so the three lists must be
  // in the same order.
  for (size_t i = 0; i < jobs.size(); i++) {
    Json entry = PerfJobJson(settings, *jobs[i], i, results);
    entry["intervals"] = IntervalsJson(jobs[i]->intervals.rows);
    list.push_back(entry);
  }
  document["jobs"] = list;
  document["aggregate"] = PerfAggregateJson(results);
  document["intervals"] = JobsIntervalsJson(results.intervals.rows);
  document["interrupted"] = results.interrupted;
  document["timed_out"] = results.timed_out;
  document["stuck"] = results.stuck;
  document["error"] = TextOrNull(results.error);
  return DocumentText(DocumentRunOf(run, CommandName(settings.command)), document, results.status);
}

ReportJson SweepModelJson(const PerfResults& results) {
  if (!results.has_model) return Json();
  if (results.depth_models.empty()) return ModelJson(results.fit);
  Json models = Json::array();
  for (const DepthModel& one : results.depth_models) {
    Json model = Json::object();
    model["iodepth"] = one.depth;
    const Json fit = ModelJson(one.fit);
    for (auto field = fit.begin(); field != fit.end(); ++field) model[field.key()] = *field;
    models.push_back(model);
  }
  return models;
}

ReportJson PerfSettingsJson(const PerfSettings& settings) { return Settings(settings, PageSize()); }
