#include <mutex>
#include <string>
#include <vector>

#include "report/histogram.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/result_files.h"
#include "report/units.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/loopback/loopback.h"
#include "tools/kdma_perf/commands/loopback/loopback_messages.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

using Json = ReportJson;

std::string MismatchText(const BlockMismatch& m) {
  uint8_t x = (uint8_t)(m.byte.expected ^ m.byte.got);
  std::string line = Formatted(kLoopbackMismatch, (unsigned long long)m.block + 1,
                               (unsigned long long)m.byte.offset, m.byte.expected, m.byte.got, x,
                               DifferingBitsText(x).c_str());
  return line.substr(2, line.size() - 3);
}

Json WayJson(const Loopback& t, const Way& way) {
  Json j = Json::object();
  j["blocks"] = way.blocks;
  j["bytes"] = way.bytes;
  j["seconds"] = WaySeconds(t, way);
  j["mb_per_s"] = RateMBps(way.bytes, WaySeconds(t, way));
  j["failed_requests"] = way.failed;
  j["request_failure"] = way.failure.empty() ? Json() : Json(way.failure);
  if (Queued(t)) {
    // Every request made is told: moved, failed, cancelled at the run's
    // end, or not given back.
    j["requests"] = way.requests;
    // A read back behind one stuck in the driver is left out, as one
    // the end cancelled is.
    j["cancelled"] = way.cancelled + (t.run->stuck ? way.back : 0u);
    j["stuck"] = t.run->stuck ? way.in_flight - (way.stuck_failed ? 1u : 0u) : 0u;
  }
  return j;
}

// The document's own fields, after those every command's has.
Json JsonBody(const Loopback& t) {
  const LoopbackSettings& s = t.settings;
  Json doc = Json::object();
  doc["h2c"] = s.h2c;
  doc["c2h"] = s.c2h;
  Json settings = Json::object();
  settings["size"] = s.size;
  settings["count"] = s.seconds > 0 ? Json() : Json(s.count);
  settings["time"] = s.seconds > 0 ? Json(s.seconds) : Json();
  settings["seed"] = s.seed;
  settings["show"] = s.show;
  settings["iodepth"] = s.iodepth;
  settings["device"] = DeviceIndexJson(s);
  settings["timeout_ms"] = s.timeout_ms;
  doc["settings"] = settings;
  doc["seed"] = s.seed;
  doc["written"] = WayJson(t, t.written);
  Json read = WayJson(t, t.read);
  read["short_blocks"] = t.short_blocks;
  doc["read"] = read;
  doc["mismatches"] = t.mismatches;
  doc["mismatched_blocks"] = t.mismatched_blocks;
  Json first = Json::array();
  for (const BlockMismatch& m : t.first) {
    Json one = Json::object();
    one["block"] = m.block + 1;
    AddByteMismatch(&one, m.byte.offset, m.byte.expected, m.byte.got);
    first.push_back(one);
  }
  doc["first_mismatches"] = first;
  // Null rather than an object of nulls: no block came back to be timed.
  LatencyFigures f = FiguresOf(t.latency);
  doc["latency_us"] = f.any ? LatencyJson(f) : Json();
  doc["interrupted"] = t.run->guard ? t.run->guard->interrupted.load() : false;
  doc["timed_out"] = t.run->guard ? t.run->guard->timed_out.load() : false;
  doc["stuck"] = t.run->stuck;
  doc["error"] = TextOrNull(t.run->error);
  return doc;
}

std::string JsonDocument(const Loopback& t) {
  return DocumentText(DocumentRunOf(*t.run, "loopback"), JsonBody(t), t.run->status);
}

// Passed only when the run ended as it was to end with every block back
// as sent; the blocks still in flight when it was cut short are no
// mismatch: what happened is said instead.
std::vector<JunitCase> JunitCases(const Loopback& t) {
  JunitCase c;
  c.name = t.settings.h2c + ":" + t.settings.c2h;
  c.class_name = "kdma_perf.loopback";
  c.seconds = WaySeconds(t, t.read);
  const std::string ending = RunEnding(*t.run);
  const std::string ran =
      Formatted("%llu blocks written, %llu read back", (unsigned long long)t.written.blocks,
                (unsigned long long)t.read.blocks);
  if (!t.first.empty()) {
    c.outcome = JunitOutcome::kFailure;
    c.message = MismatchText(t.first.front());
  } else if (!t.written.failure.empty() || !t.read.failure.empty()) {
    c.outcome = JunitOutcome::kError;
    c.message = !t.written.failure.empty() ? t.written.failure : t.read.failure;
  } else if (!ending.empty() && !PlannedEnd(t)) {
    c.outcome = JunitOutcome::kFailure;
    c.message = ending + " after " + ran;
  } else if (t.run->status != kPerfStatusPassed || t.read.blocks == 0) {
    c.outcome = JunitOutcome::kFailure;
    c.message = ran;
  }
  if (c.outcome != JunitOutcome::kPassed)
    c.details = Formatted("%s; %llu mismatching bytes in %llu blocks; seed 0x%llx", ran.c_str(),
                          (unsigned long long)t.mismatches, (unsigned long long)t.mismatched_blocks,
                          (unsigned long long)t.settings.seed);
  return {c};
}

// From the guard, a queue's request in flight over its limit failed.
void QueuedOverLimit(Loopback* t, Way* way, const PerfJob& job, const std::string& node,
                     const char* what) {
  int32_t slot = job.queue_watch.timed_out_slot.load(std::memory_order_acquire);
  if (slot < 0 || (uint32_t)slot >= way->slot_blocks.size() || way->slot_blocks[slot] == kNoBlock)
    return;
  way->stuck_failed = true;
  CountFailure(t, way, node,
               Formatted(kLoopbackOverLimit, (unsigned long long)way->slot_blocks[slot] + 1, what,
                         0u, (uint32_t)t->settings.size));
}

}  // namespace

double WaySeconds(const Loopback& t, const Way& way) {
  return way.started ? (double)(way.end - way.start) / (double)t.frequency : 0;
}

bool PlannedEnd(const Loopback& t) {
  const RunGuard* guard = t.run->guard;
  return Endless(t.settings) && guard && guard->interrupted.load() && !guard->timed_out.load() &&
         !t.run->stuck;
}

void PrintLoopbackHead(const Loopback& t, CommandRun* run) {
  const LoopbackSettings& s = t.settings;
  PrintTo(run->human, kLoopbackHead, s.h2c.c_str(), s.c2h.c_str(), run->interface_path);
  if (Endless(s))
    PrintTo(run->human, kLoopbackPlanEndless, FormatByteSize(s.size).c_str(),
            (unsigned long long)s.seed);
  else if (s.seconds > 0)
    PrintTo(run->human, kLoopbackPlanTime, FormatByteSize(s.size).c_str(), s.seconds,
            (unsigned long long)s.seed);
  else
    PrintTo(run->human, kLoopbackPlanCount, FormatByteSize(s.size).c_str(),
            (unsigned long long)s.count, (unsigned long long)s.seed);
}

// Under the run's lock, as the conclusion.
std::vector<ResultDocument> LoopbackDocuments(Loopback* t, CommandRun* run) {
  std::lock_guard<std::mutex> held(t->lock);
  const LoopbackSettings& s = t->settings;
  const std::string seed = Formatted("0x%llx", (unsigned long long)s.seed);
  return {{s.json, s.json.empty() ? "" : JsonDocument(*t)},
          {s.junit, s.junit.empty() ? ""
                                    : RunJunitDocument(*run, "kdma_perf.loopback", JunitCases(*t),
                                                       {{"seed", seed}})}};
}

void ObserveState(Loopback* t, int64_t now, bool interval) {
  if (interval) {
    double seconds = (double)(now - t->observed_at) / (double)t->frequency;
    t->written_rate = seconds > 0 ? (double)(t->written.bytes - t->observed_written) / seconds : 0;
    t->read_rate = seconds > 0 ? (double)(t->read.bytes - t->observed_read) / seconds : 0;
    ReportJson fields = ReportJson::object();
    fields["h2c"] = t->settings.h2c;
    fields["c2h"] = t->settings.c2h;
    fields["seconds"] = seconds;
    fields["written_blocks"] = t->written.blocks;
    fields["written_bytes"] = t->written.bytes;
    fields["read_blocks"] = t->read.blocks;
    fields["read_bytes"] = t->read.bytes;
    fields["write_mb_per_s"] = t->written_rate / 1e6;
    fields["read_mb_per_s"] = t->read_rate / 1e6;
    fields["mismatches"] = t->mismatches;
    fields["mismatched_blocks"] = t->mismatched_blocks;
    ObserveLine(&t->run->observer, "interval", fields);
    t->observed_at = now;
    t->observed_written = t->written.bytes;
    t->observed_read = t->read.bytes;
  }
  ObservedFigures written;
  written.bytes = t->written.bytes;
  written.transfers = t->written.blocks;
  written.failed = t->written.failed;
  written.bytes_per_second = t->written_rate;
  static const LatencyHistogram kNone;
  UpdateSeries(&t->run->observer, 0, written, kNone);
  ObservedFigures read;
  read.bytes = t->read.bytes;
  read.transfers = t->read.blocks;
  read.failed = t->read.failed;
  read.mismatches = t->mismatches;
  read.bytes_per_second = t->read_rate;
  UpdateSeries(&t->run->observer, 1, read, t->latency);
  PublishMetrics(&t->run->observer);
}

void ObserveFailure(Loopback* t, const std::string& node, const std::string& text) {
  if (!Observed(t->run->observer)) return;
  ReportJson fields = ReportJson::object();
  fields["node"] = node;
  fields["message"] = text;
  ObserveLine(&t->run->observer, "failure", fields);
}

void CountFailure(Loopback* t, Way* way, const std::string& node, const std::string& text) {
  way->failed++;
  if (way->failure.empty()) way->failure = text;
  ObserveFailure(t, node, text);
}

// Under the run's lock: from the guard, while a request is stuck in the
// driver, the other thread may still be counting.
int ConcludeLoopback(Loopback* t, bool stuck) {
  CommandRun* run = t->run;
  std::lock_guard<std::mutex> held(t->lock);
  const RunGuard& guard = *t->run->guard;
  if (stuck) {
    // The request in the driver failed if it ran over its limit; an
    // interruption leaves it out, as any request it cuts short.
    const uint32_t size = (uint32_t)t->settings.size;
    if (Queued(*t)) {
      QueuedOverLimit(t, &t->written, t->h2c_job, t->settings.h2c, "write");
      QueuedOverLimit(t, &t->read, t->c2h_job, t->settings.c2h, "read");
    }
    if (t->writing && TimedOut(&t->h2c_job.watch))
      CountFailure(t, &t->written, t->settings.h2c,
                   Formatted(kLoopbackOverLimit, (unsigned long long)t->begun, "write", 0u, size));
    if (t->reading && TimedOut(&t->c2h_job.watch))
      CountFailure(t, &t->read, t->settings.c2h,
                   Formatted(kLoopbackOverLimit, (unsigned long long)t->reading_block + 1, "read",
                             0u, size));
  }
  const unsigned long long written = t->written.blocks, read = t->read.blocks;
  if (guard.interrupted.load())
    PrintError(t->run->human, kLoopbackInterrupted, written, read);
  else if (guard.timed_out.load())
    PrintError(t->run->human, kLoopbackTimedOut, written, read, t->settings.timeout_ms);
  PrintTo(t->run->human, kLoopbackWay, "written:", written, (unsigned long long)t->written.bytes,
          WaySeconds(*t, t->written), RateMBps(t->written.bytes, WaySeconds(*t, t->written)));
  PrintTo(t->run->human, kLoopbackWay, "read:", read, (unsigned long long)t->read.bytes,
          WaySeconds(*t, t->read), RateMBps(t->read.bytes, WaySeconds(*t, t->read)));
  LatencyFigures f = FiguresOf(t->latency);
  if (f.any)
    PrintTo(t->run->human, kPerfSummaryLatency, f.min_us, f.p50_us, f.p90_us, f.p99_us, f.p999_us,
            f.max_us, f.mean_us);
  else
    PrintTo(t->run->human, kPerfSummaryNoLatency);
  for (const BlockMismatch& m : t->first) PrintTo(t->run->human, "  %s\n", MismatchText(m).c_str());
  const bool planned_end = PlannedEnd(*t);
  bool failed = (guard.interrupted.load() && !planned_end) || guard.timed_out.load() || stuck ||
                t->mismatches > 0 || t->written.failed > 0 || t->read.failed > 0 ||
                (read < written && !planned_end) || read == 0;
  if (Observed(run->observer)) ObserveState(t, ReadCounter(*t->backend), false);
  // A block read back short mismatches: it is among the mismatched ones.
  PrintTo(run->human, kLoopbackSummary, failed ? "FAIL" : "PASS",
          (unsigned long long)(read + t->short_blocks - t->mismatched_blocks), written,
          (unsigned long long)t->mismatches, (unsigned long long)t->settings.seed);
  return failed ? kPerfStatusFailed : kPerfStatusPassed;
}

ReportJson LoopbackSettingsJson(Loopback* t) {
  std::lock_guard<std::mutex> held(t->lock);
  return JsonBody(*t)["settings"];
}

// The document's findings, without what the start line said. Under the
// run's lock, as the conclusion.
ReportJson LoopbackSummaryJson(Loopback* t) {
  std::lock_guard<std::mutex> held(t->lock);
  const ReportJson document = JsonBody(*t);
  ReportJson summary = ReportJson::object();
  for (const char* key : {"written", "read", "mismatches", "mismatched_blocks", "first_mismatches",
                          "latency_us", "interrupted", "timed_out", "stuck"})
    summary[key] = document[key];
  return summary;
}
