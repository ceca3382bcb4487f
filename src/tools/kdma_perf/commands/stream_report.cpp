// What a stream tells: its interval lines, its conclusion, its JSON and
// JUnit documents, and its log and metrics. All under the ring's lock.
#include <string>
#include <vector>

#include "report/svg_plot.h"
#include "report/units.h"
#include "tools/kdma_perf/commands/stream_messages.h"
#include "tools/kdma_perf/commands/stream_state.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/interval_log.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_settings.h"
#include "tools/kdma_perf/report_plot.h"
#include "tools/kdma_perf/report_text.h"

namespace {

using Json = ReportJson;

double BusySeconds(const StreamSide& side) { return (double)side.busy / (double)side.frequency; }

const char* Command(const Stream& t) { return t.settings.record ? "record" : "replay"; }

// A replay without end ends by an interrupt, as planned. A request over
// its limit or stuck in the driver is no planned end.
bool PlannedEnd(const Stream& t) {
  const RunGuard* guard = t.run->guard;
  return !t.settings.record && t.settings.loops == 0 && guard && guard->interrupted.load() &&
         !guard->timed_out.load() && !t.run->stuck;
}

// The figure the metrics show as the stream's rate: of the side that
// finishes each chunk.
double StreamRate(const Stream& t, const StreamRow& row) {
  return t.settings.record ? row.disk_mb_per_s : row.card_mb_per_s;
}

StreamRow Merged(const StreamRow& a, const StreamRow& b) {
  StreamRow m = b;
  m.seconds = a.seconds + b.seconds;
  if (m.seconds > 0) {
    m.card_mb_per_s = (a.card_mb_per_s * a.seconds + b.card_mb_per_s * b.seconds) / m.seconds;
    m.disk_mb_per_s = (a.disk_mb_per_s * a.seconds + b.disk_mb_per_s * b.seconds) / m.seconds;
  }
  m.card_waited_seconds = a.card_waited_seconds + b.card_waited_seconds;
  m.disk_waited_seconds = a.disk_waited_seconds + b.disk_waited_seconds;
  return m;
}

Json RowJson(const StreamRow& row) {
  Json j = Json::object();
  j["elapsed_seconds"] = row.elapsed_seconds;
  j["seconds"] = row.seconds;
  j["card_mb_per_s"] = row.card_mb_per_s;
  j["disk_mb_per_s"] = row.disk_mb_per_s;
  j["card_waited_seconds"] = row.card_waited_seconds;
  j["disk_waited_seconds"] = row.disk_waited_seconds;
  j["bytes"] = row.bytes;
  return j;
}

Json WaitsJson(const Stream& t, const WaitTally& w) {
  Json j = Json::object();
  j["count"] = w.count;
  j["seconds"] = StreamSeconds(t, w.ticks);
  j["first_at_seconds"] = w.count > 0 ? Json(StreamSeconds(t, w.first_at)) : Json();
  j["longest_seconds"] = StreamSeconds(t, w.longest);
  j["longest_at_seconds"] = w.count > 0 ? Json(StreamSeconds(t, w.longest_at)) : Json();
  return j;
}

Json SideJson(const Stream& t, const StreamSide& side, const WaitTally& waits, bool card) {
  Json j = Json::object();
  j["bytes"] = side.bytes;
  j["chunks"] = side.chunks;
  j["seconds"] = BusySeconds(side);
  j["mb_per_s"] = RateMBps(side.bytes, BusySeconds(side));
  if (card) {
    j["failed_requests"] = side.failed;
    j["request_failure"] = side.failure.empty() ? Json() : Json(side.failure);
  } else {
    j["error"] = side.failure.empty() ? Json() : Json(side.failure);
  }
  j["waited"] = WaitsJson(t, waits);
  return j;
}

Json JsonBody(const Stream& t) {
  const StreamSettings& s = t.settings;
  Json doc = Json::object();
  doc["node"] = s.node;
  doc["node_path"] = t.node != kNoNode ? Json(t.node_path) : Json();
  doc["direction"] = s.record ? "read" : "write";
  doc["file"] = s.file;
  Json settings = Json::object();
  if (s.record) {
    settings["size"] = s.size > 0 ? Json(s.size) : Json();
    settings["time"] = s.size > 0 ? Json() : Json(s.seconds);
  } else {
    settings["loop"] = s.loops;
  }
  settings["chunk"] = s.chunk;
  settings["buffers"] = s.buffers;
  if (s.record) {
    settings["verify"] = s.verify;
    settings["pattern"] = s.pattern_continues ? "continue" : "restart";
  }
  settings["direct"] = s.direct;
  settings["interval"] = s.interval_seconds;
  settings["device"] = DeviceIndexJson(s);
  settings["timeout_ms"] = s.timeout_ms;
  doc["settings"] = settings;
  doc["bytes"] = t.bytes;
  if (!s.record) doc["passes"] = Passes(t);
  const double elapsed = ElapsedSeconds(t);
  doc["seconds"] = elapsed;
  doc["mb_per_s"] = RateMBps(t.bytes, elapsed);
  doc["card"] = SideJson(t, t.card, CardWaits(t), true);
  doc["disk"] = SideJson(t, t.disk, DiskWaits(t), false);
  if (s.record) {
    doc["short_end"] = t.short_end.empty() ? Json() : Json(t.short_end);
    doc["mismatches"] = t.mismatches;
    doc["mismatched_chunks"] = t.mismatched_chunks;
    Json first;
    if (t.has_mismatch) {
      first = Json::object();
      first["chunk"] = t.mismatch_chunk;
      first["offset"] = t.first_mismatch.offset;
      first["expected"] = t.first_mismatch.expected;
      first["received"] = t.first_mismatch.received;
    }
    doc["first_mismatch"] = first;
  }
  Json intervals = Json::array();
  for (const StreamRow& row : t.intervals) intervals.push_back(RowJson(row));
  doc["intervals"] = intervals;
  const RunGuard* guard = t.run->guard;
  doc["interrupted"] = guard ? guard->interrupted.load() : false;
  doc["timed_out"] = guard ? guard->timed_out.load() : false;
  doc["stuck"] = t.run->stuck;
  doc["error"] = TextOrNull(t.run->error);
  return doc;
}

// Passed only when the stream ran to its planned end with every chunk
// moved (and right, with --verify).
std::vector<JunitCase> JunitCases(const Stream& t) {
  const StreamSettings& s = t.settings;
  JunitCase c;
  c.name = s.record ? s.node + " -> " + s.file : s.file + " -> " + s.node;
  c.class_name = std::string("kdma_perf.") + Command(t);
  c.seconds = ElapsedSeconds(t);
  const std::string ending = RunEnding(*t.run);
  const std::string ran =
      Formatted("%llu bytes %s", (unsigned long long)t.bytes, s.record ? "recorded" : "replayed");
  if (t.has_mismatch) {
    c.outcome = JunitOutcome::kFailure;
    c.message =
        Formatted(kStreamMismatch, s.node.c_str(), (unsigned long long)t.mismatch_chunk,
                  (unsigned long long)t.mismatches, (unsigned long long)t.first_mismatch.offset,
                  t.first_mismatch.expected, t.first_mismatch.received);
  } else if (!t.card.failure.empty() || !t.disk.failure.empty()) {
    c.outcome = JunitOutcome::kError;
    c.message = !t.card.failure.empty() ? t.card.failure : t.disk.failure;
  } else if (!t.short_end.empty()) {
    c.outcome = JunitOutcome::kFailure;
    c.message = t.short_end;
  } else if (!ending.empty() && !PlannedEnd(t)) {
    c.outcome = JunitOutcome::kFailure;
    c.message = ending + " after " + ran;
  } else if (t.run->status != kPerfStatusPassed) {
    c.outcome = JunitOutcome::kFailure;
    c.message = ran;
  }
  if (c.outcome != JunitOutcome::kPassed) c.details = ran;
  return {c};
}

void JoinText(std::string* text, const std::string& part) {
  if (part.empty()) return;
  *text += (text->empty() ? "" : "; ") + part;
}

// Both sides over the stream's time, each interval's MB/s above and the
// share of it the side waited below; under the title, how a stream that
// failed or was cut short ended.
RunPlot PlotOfStream(const Stream& t) {
  const StreamSettings& s = t.settings;
  RunPlot plot;
  plot.waits = true;
  const std::string card = Formatted("card: %s (%s)", s.node.c_str(), s.record ? "read" : "write");
  const std::string disk = "disk: " + s.file;
  plot.title =
      s.record ? Formatted("kdma_perf record: %s (read) to %s", s.node.c_str(), s.file.c_str())
               : Formatted("kdma_perf replay: %s to %s (write)", s.file.c_str(), s.node.c_str());
  plot.facts = PlotFacts(
      *t.run,
      Formatted("chunks of %s, %u buffers; the card waits for %s, the disk for %s",
                SizeText(s.chunk).c_str(), s.buffers, s.record ? kStreamFreeBuffer : kStreamData,
                s.record ? kStreamData : kStreamFreeBuffer));
  TimeSeries card_series, disk_series;
  card_series.name = card;
  disk_series.name = disk;
  for (const StreamRow& row : t.intervals) {
    TimePoint point;
    point.elapsed_seconds = row.elapsed_seconds;
    point.seconds = row.seconds;
    point.mb_per_s = row.card_mb_per_s;
    point.waited_seconds = row.card_waited_seconds;
    card_series.points.push_back(point);
    point.mb_per_s = row.disk_mb_per_s;
    point.waited_seconds = row.disk_waited_seconds;
    disk_series.points.push_back(point);
  }
  plot.series = {card_series, disk_series};
  const CommandRun& run = *t.run;
  if (!run.error.empty()) JoinText(&plot.warning, "did not run: " + run.error);
  const std::string ending = RunEnding(run);
  if (!ending.empty() && !PlannedEnd(t))
    JoinText(&plot.warning,
             Formatted("cut short at %.6g s (%s) after %llu bytes", ElapsedSeconds(t),
                       ending.c_str(), (unsigned long long)t.bytes));
  JoinText(&plot.warning, t.card.failure);
  JoinText(&plot.warning, t.disk.failure);
  JoinText(&plot.warning, t.short_end);
  if (t.mismatches > 0)
    JoinText(&plot.warning,
             Formatted("%llu pattern mismatches in %llu chunks", (unsigned long long)t.mismatches,
                       (unsigned long long)t.mismatched_chunks));
  return plot;
}

void PrintWaits(const Stream& t, const char* who, const char* what, const WaitTally& w) {
  if (w.count == 0) {
    PrintTo(t.run->human, kStreamNeverWaited, who, what);
    return;
  }
  PrintTo(t.run->human, kStreamWaited, who, what, (unsigned long long)w.count,
          StreamSeconds(t, w.ticks), StreamSeconds(t, w.first_at), StreamSeconds(t, w.longest),
          StreamSeconds(t, w.longest_at));
}

void PrintSide(const Stream& t, const char* name, const StreamSide& side, const char* calls) {
  PrintTo(t.run->human, kStreamSide, name, (unsigned long long)side.bytes,
          (unsigned long long)side.chunks, BusySeconds(side), calls,
          RateMBps(side.bytes, BusySeconds(side)));
}

}  // namespace

void PrintStreamHead(const Stream& t) { PrintTo(t.run->human, "%s", kStreamIntervalHead); }

void PrintStreamInterval(const Stream& t, const StreamRow& row) {
  PrintTo(t.run->human, kStreamInterval, row.elapsed_seconds, row.seconds, row.card_mb_per_s,
          row.disk_mb_per_s, row.card_waited_seconds, row.disk_waited_seconds,
          (unsigned long long)row.bytes);
}

StreamRow NextRow(Stream* t, int64_t now) {
  StreamMark& m = t->mark;
  StreamRow row;
  row.elapsed_seconds = StreamSeconds(*t, now - t->ring.origin);
  row.seconds = StreamSeconds(*t, now - m.at);
  row.card_mb_per_s = RateMBps(t->card.bytes - m.card_bytes, row.seconds);
  row.disk_mb_per_s = RateMBps(t->disk.bytes - m.disk_bytes, row.seconds);
  row.card_waited_seconds = StreamSeconds(*t, CardWaits(*t).ticks - m.card_waited);
  row.disk_waited_seconds = StreamSeconds(*t, DiskWaits(*t).ticks - m.disk_waited);
  row.bytes = t->bytes;
  m.at = now;
  m.card_bytes = t->card.bytes;
  m.disk_bytes = t->disk.bytes;
  m.card_waited = CardWaits(*t).ticks;
  m.disk_waited = DiskWaits(*t).ticks;
  return row;
}

void KeepRow(Stream* t, const StreamRow& row) {
  if (!t->keep_intervals) return;
  std::vector<StreamRow>& rows = t->intervals;
  if (rows.size() >= kKeptIntervals) {
    // Neighbours merged in pairs: a long run's document stays as large
    // as a short one's, and the rows still add up.
    for (size_t i = 0; i + 1 < rows.size(); i += 2) rows[i / 2] = Merged(rows[i], rows[i + 1]);
    if (rows.size() % 2 == 1) rows[rows.size() / 2] = rows.back();
    rows.resize((rows.size() + 1) / 2);
  }
  rows.push_back(row);
}

void ObserveRow(Stream* t, const StreamRow& row, bool last) {
  CommandRun* run = t->run;
  if (!Observed(run->observer)) return;
  Json fields = RowJson(row);
  fields["node"] = t->settings.node;
  fields["direction"] = t->settings.record ? "read" : "write";
  fields["file"] = t->settings.file;
  fields["last"] = last;
  ObserveLine(&run->observer, "interval", fields);
  ObservedFigures figures;
  figures.bytes = t->bytes;
  figures.transfers = t->card.chunks;
  figures.failed = t->card.failed;
  figures.mismatches = t->mismatches;
  figures.bytes_per_second = StreamRate(*t, row) * 1e6;
  static const LatencyHistogram kNone;
  UpdateSeries(&run->observer, 0, figures, kNone);
  PublishMetrics(&run->observer);
}

void ObserveFailure(Stream* t, const std::string& text) {
  if (!Observed(t->run->observer)) return;
  Json fields = Json::object();
  fields["node"] = t->settings.node;
  fields["message"] = text;
  ObserveLine(&t->run->observer, "failure", fields);
}

int PrintConclusion(Stream* t, bool stuck) {
  const StreamSettings& s = t->settings;
  const RunGuard& guard = *t->run->guard;
  if (stuck && t->in_request && TimedOut(&t->watch)) {
    TransferResult over;
    over.ok = false;
    over.taken = true;
    CardFailed(t, over, t->asked);
  }
  // The part after the last line, so that the lines add up.
  const int64_t end = t->ended != 0 ? t->ended : SysCounter();
  if (t->ring.origin != 0 && (t->card.bytes != t->mark.card_bytes ||
                              t->disk.bytes != t->mark.disk_bytes || t->intervals.empty())) {
    StreamRow row = NextRow(t, end);
    PrintStreamInterval(*t, row);
    KeepRow(t, row);
    ObserveRow(t, row, true);
  }
  const unsigned long long bytes = t->bytes;
  if (guard.timed_out.load())
    PrintError(t->run->human, kStreamTimedOut, bytes, s.timeout_ms);
  else if (guard.interrupted.load() && !PlannedEnd(*t))
    PrintError(t->run->human, s.record ? kStreamRecordInterrupted : kStreamReplayInterrupted,
               bytes);
  PrintSide(*t, "card:", t->card, "requests");
  PrintSide(*t, "disk:", t->disk, s.record ? "writes" : "reads");
  PrintWaits(*t, "card", s.record ? kStreamFreeBuffer : kStreamDiskData, CardWaits(*t));
  PrintWaits(*t, "disk", s.record ? kStreamData : kStreamFreeBuffer, DiskWaits(*t));
  const bool failed = (guard.interrupted.load() && !PlannedEnd(*t)) || guard.timed_out.load() ||
                      stuck || t->card.failed > 0 || t->disk.failed > 0 || t->mismatches > 0 ||
                      !t->short_end.empty();
  const double elapsed = ElapsedSeconds(*t);
  const char* verdict = failed ? "FAIL" : "PASS";
  if (s.record)
    PrintTo(t->run->human, kStreamRecordVerdict, verdict, bytes, s.file.c_str(), elapsed,
            RateMBps(t->bytes, elapsed),
            s.verify ? Formatted(kStreamVerified, (unsigned long long)t->mismatches,
                                 (unsigned long long)t->mismatched_chunks)
                           .c_str()
                     : "");
  else
    PrintTo(t->run->human, kStreamReplayVerdict, verdict, bytes, s.file.c_str(),
            (unsigned long long)Passes(*t), elapsed, RateMBps(t->bytes, elapsed));
  return failed ? kPerfStatusFailed : kPerfStatusPassed;
}

std::vector<ResultDocument> StreamDocuments(Stream* t) {
  const StreamSettings& s = t->settings;
  CommandRun& run = *t->run;
  const std::string suite = std::string("kdma_perf.") + Command(*t);
  return {{s.json, s.json.empty()
                       ? ""
                       : DocumentText(DocumentRunOf(run, Command(*t)), JsonBody(*t), run.status)},
          {s.junit, s.junit.empty() ? "" : RunJunitDocument(run, suite, JunitCases(*t))},
          {s.plot, s.plot.empty() ? "" : SvgRunPlotDocument(PlotOfStream(*t))}};
}

ReportJson StreamSettingsJson(const Stream& t) { return JsonBody(t)["settings"]; }

ReportJson StreamSummaryJson(const Stream& t) {
  const Json document = JsonBody(t);
  Json summary = Json::object();
  for (const char* key :
       {"bytes", "passes", "seconds", "mb_per_s", "card", "disk", "short_end", "mismatches",
        "mismatched_chunks", "first_mismatch", "interrupted", "timed_out", "stuck"})
    if (document.contains(key)) summary[key] = document[key];
  return summary;
}
