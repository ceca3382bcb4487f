// memtest's passes: each pattern written to the region, read back into a
// poisoned buffer and compared, pass after pass, on the test's thread
// under the run's guard; and the node and buffers they need.
#include <string>
#include <vector>

#include "core/device_gone.h"
#include "core/discovery.h"
#include "core/host_buffer.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/units.h"
#include "sys/errors.h"
#include "sys/sys.h"
#include "tools/kdma_perf/commands/memtest/memtest.h"
#include "tools/kdma_perf/commands/memtest/memtest_messages.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/run_observer.h"

namespace {

// The last pass's figures among those of the passes before it, as the
// next one starts.
void FoldPass(Memtest* t) {
  t->bytes += t->pass_bytes;
  t->requests += t->pass_requests;
  t->pass_bytes = 0;
  t->pass_requests = 0;
}

// The figures of every pass run, the one the test ended in included: what
// it moved before it was cut short was moved.
ObservedFigures FiguresOf(const Memtest& t) {
  ObservedFigures figures;
  figures.bytes = t.bytes + t.pass_bytes;
  figures.transfers = t.requests + t.pass_requests;
  for (const PatternResult& r : t.results) {
    figures.failed += r.failed_requests;
    figures.mismatches += r.mismatches;
  }
  figures.bytes_per_second = t.rate;
  return figures;
}

// No latency is taken of a pass's two requests: the histogram stays empty.
const LatencyHistogram kNoLatency;

// ---- The test -----------------------------------------------------------------

// A failed request's line, kept, printed and given to the log. A node
// that fails every request would repeat it pass after pass: past the first
// few, the lines are counted, and the count said at the end.
void RequestFailed(Memtest* t, PatternResult* r, const std::string& text) {
  if (t->failures_shown < kShownRequestFailures) {
    PrintError(t->run->human, "Error: %s %s\n", PatternName(r->kind), text.c_str());
    t->failures_shown++;
  } else {
    t->failures_unshown++;
  }
  CountFailure(t, r, text);
}

// After a failed request: true when its error says the device is gone,
// and the test ends there; every later request would fail alike.
bool Gone(Memtest* t, uint32_t error, const char* system_error) {
  if (!DeviceGone(error, system_error, t->requests + t->pass_requests > 0)) return false;
  t->end = kMemtestEndDeviceGone;
  t->gone_error = error;
  return true;
}

const char* SystemError(const Backend& backend) {
  return backend.error_name ? backend.error_name() : nullptr;
}

// Whether a request the guard took over is left out: the run's interrupt
// cut it short, or its stop kept it from being made; it says nothing of
// the card. One over the time limit failed.
bool LeftOut(const Memtest& t, const TransferResult& result) {
  return result.stopped || (result.taken && !TimedOut(&t.watch));
}

// What went wrong with a transfer that did not move its size.
std::string FailureText(uint32_t pass, const char* what, unsigned long long at,
                        const TransferResult& result, uint32_t size) {
  if (result.over_reported) return Formatted(kMemtestOverReported, pass, what, at);
  if (result.taken && result.error == 0)
    return Formatted(kMemtestOverLimit, pass, what, at, result.bytes, size);
  if (result.error == 0) return Formatted(kMemtestShort, pass, what, at, result.bytes, size);
  return Formatted(kMemtestRequestFailed, pass, what, at, (unsigned long)result.error,
                   ErrorMeaningNote(result.error).c_str(), result.bytes, size);
}

// One pass of one pattern; false when the run is ending.
bool RunPass(Memtest* t, PatternResult* r, uint32_t pass) {
  const MemtestSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  const unsigned long long at = s.offset;
  FillPattern(r->kind, s.offset, pass, s.seed, t->expected, size);
  uint32_t error = 0;
  if (!t->backend->position(t->handle, s.offset, &error)) {
    const char* system_error = SystemError(*t->backend);
    RequestFailed(t, r,
                  Formatted(kMemtestPositionFailed, pass + 1, at, "write", (unsigned long)error,
                            ErrorMeaningNote(error).c_str()));
    return !Gone(t, error, system_error);
  }
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->handle;
  loop.watch = &t->watch;
  loop.continue_short = kPerfContinuesShortWrite;
  TransferResult result;
  // The guard names the request over the limit by its direction.
  t->request = "write";
  t->watch.writes = true;
  WriteTransfer(loop, t->expected, size, &result);
  if (LeftOut(*t, result)) return false;
  if (!result.over_reported) t->pass_bytes += result.bytes;
  if (result.ok) t->pass_requests++;
  if (result.taken) {
    // Over the time limit: the line that the test stopped says so.
    if (!result.ok) CountFailure(t, r, FailureText(pass + 1, "write", at, result, size));
    return false;
  }
  if (!result.ok) {
    RequestFailed(t, r, FailureText(pass + 1, "write", at, result, size));
    // A write that ends short without an error has met the node's end:
    // every later pass would meet it again, and say nothing else.
    if (result.error == 0 && !result.over_reported) {
      t->end = kMemtestEndPastEnd;
      t->node_end = s.offset + result.bytes;
      return false;
    }
    return !Gone(t, result.error, result.error_name);
  }
  FillPoison(t->expected, t->got, size);
  if (!t->backend->position(t->handle, s.offset, &error)) {
    const char* system_error = SystemError(*t->backend);
    RequestFailed(t, r,
                  Formatted(kMemtestPositionFailed, pass + 1, at, "read", (unsigned long)error,
                            ErrorMeaningNote(error).c_str()));
    return !Gone(t, error, system_error);
  }
  t->request = "read";
  t->watch.writes = false;
  ReadTransfer(loop, t->got, size, &result);
  if (LeftOut(*t, result)) return false;
  if (!result.over_reported) t->pass_bytes += result.bytes;
  if (result.ok) t->pass_requests++;
  if (result.taken) {
    if (!result.ok) CountFailure(t, r, FailureText(pass + 1, "read", at, result, size));
    return false;
  }
  if (!result.ok && (result.error != 0 || result.over_reported)) {
    RequestFailed(t, r, FailureText(pass + 1, "read", at, result, size));
    return !Gone(t, result.error, result.error_name);
  }
  // A read that ended short is compared whole: what it did not bring is
  // still poison, and shows as mismatches.
  if (!result.ok)
    PrintError(t->run->human, "Warning: %s %s\n", PatternName(r->kind),
               FailureText(pass + 1, "read", at, result, size).c_str());
  std::vector<ByteMismatch> first;
  size_t room = s.show > r->first.size() ? s.show - r->first.size() : 0;
  r->mismatches += CompareBytes(t->expected, t->got, size, s.offset, room, &first);
  for (const ByteMismatch& m : first) r->first.push_back({pass + 1, m});
  return true;
}

// One way of a queued pass, each piece's failure told as a lone
// request's with its own place and size; false when the pass ends there
// (*going: whether the test goes on).
bool QueuedWayPassed(Memtest* t, PatternResult* r, uint32_t pass, bool write, bool* going) {
  const MemtestSettings& s = t->settings;
  const char* what = write ? "write" : "read";
  uint32_t error = 0;
  if (!t->backend->position(t->handle, s.offset, &error)) {
    const char* system_error = SystemError(*t->backend);
    RequestFailed(t, r,
                  Formatted(kMemtestPositionFailed, pass + 1, (unsigned long long)s.offset, what,
                            (unsigned long)error, ErrorMeaningNote(error).c_str()));
    *going = !Gone(t, error, system_error);
    return false;
  }
  t->request = what;
  t->watch.writes = write;
  std::vector<QueuedPiece> pieces = PiecesOf((uint32_t)s.size, t->depth);
  const bool ran = QueuedWay(t, r, write, &pieces);
  bool failed = false;
  *going = ran;
  for (const QueuedPiece& piece : pieces) {
    const TransferResult& result = piece.result;
    if (!piece.made || piece.cancelled || result.ok) continue;
    const std::string text = FailureText(pass + 1, what, s.offset + piece.at, result, piece.size);
    if (result.taken) {
      // Over the time limit: the line that the test stopped says so.
      CountFailure(t, r, text);
      failed = true;
      continue;
    }
    // A request the stop kept from going on with its rest says nothing
    // of the card.
    if (!ran && result.error == 0 && !result.over_reported) continue;
    if (!write && result.error == 0 && !result.over_reported) {
      // A read that ended short is compared whole, as a lone one is.
      PrintError(t->run->human, "Warning: %s %s\n", PatternName(r->kind), text.c_str());
      continue;
    }
    failed = true;
    // Once the device is gone, every piece in flight failed alike: the
    // first is said, the rest counted.
    if (t->end == kMemtestEndDeviceGone) {
      CountFailure(t, r, text);
      continue;
    }
    RequestFailed(t, r, text);
    if (write && result.error == 0 && !result.over_reported) {
      // The first piece that ended short has met the node's end.
      if (t->end != kMemtestEndPastEnd) {
        t->end = kMemtestEndPastEnd;
        t->node_end = s.offset + piece.at + result.bytes;
      }
      *going = false;
    } else if (Gone(t, result.error, result.error_name)) {
      *going = false;
    }
  }
  return ran && !failed;
}

// A pass with the region's pieces in flight at once: written, then read
// back; false when the run is ending.
bool RunQueuedPass(Memtest* t, PatternResult* r, uint32_t pass) {
  const MemtestSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  FillPattern(r->kind, s.offset, pass, s.seed, t->expected, size);
  bool going = true;
  if (!QueuedWayPassed(t, r, pass, true, &going)) return going;
  FillPoison(t->expected, t->got, size);
  if (!QueuedWayPassed(t, r, pass, false, &going)) return going;
  std::vector<ByteMismatch> first;
  size_t room = s.show > r->first.size() ? s.show - r->first.size() : 0;
  r->mismatches += CompareBytes(t->expected, t->got, size, s.offset, room, &first);
  for (const ByteMismatch& m : first) r->first.push_back({pass + 1, m});
  return true;
}

void ObservePass(Memtest* t, const PatternResult& r, uint32_t pass, double seconds) {
  ReportJson fields = ReportJson::object();
  fields["node"] = t->settings.node;
  fields["pattern"] = PatternName(r.kind);
  fields["pass"] = pass + 1;
  fields["mismatches"] = r.mismatches;
  fields["failed_requests"] = r.failed_requests;
  fields["seconds"] = seconds;
  fields["mb_per_s"] = RateMBps(t->pass_bytes, seconds);
  ObserveLine(&t->run->observer, "pass", fields);
  UpdateMemtestSeries(t);
  PublishMetrics(&t->run->observer);
}

// One pass of one pattern and its line; false when the test is ending.
bool RunPatternPass(Memtest* t, size_t p, uint32_t pass) {
  const MemtestSettings& s = t->settings;
  PatternResult* r = &t->results[p];
  r->reached = true;
  FoldPass(t);
  int64_t start = ReadCounter(*t->backend);
  if (!(Queued(*t) ? RunQueuedPass(t, r, pass) : RunPass(t, r, pass))) return false;
  double seconds = (double)(ReadCounter(*t->backend) - start) / (double)t->frequency;
  r->passes++;
  // Without end, a pattern has done its part once it ran a pass.
  r->done = Endless(s) ? r->passes > 0 : r->passes == s.passes;
  r->seconds += seconds;
  PrintTo(t->run->human, kMemtestPass, PatternName(r->kind), pass + 1,
          (unsigned long long)r->mismatches, RateMBps(t->pass_bytes, seconds));
  FlushHuman(t->run);  // a closed standard output stops the test
  t->rate = seconds > 0 ? (double)t->pass_bytes / seconds : 0;
  if (Observed(t->run->observer)) ObservePass(t, *r, pass, seconds);
  if (s.max_errors > 0) {
    uint64_t total = 0;
    for (const PatternResult& each : t->results) total += each.mismatches;
    if (total >= s.max_errors) {
      t->end = kMemtestEndMaxErrors;
      return false;
    }
  }
  return true;
}

}  // namespace

// A failed request's line, kept and given to the log.
void CountFailure(Memtest* t, PatternResult* r, const std::string& text) {
  r->failed_requests++;
  if (r->first_request_failure.empty()) r->first_request_failure = text;
  if (!Observed(t->run->observer)) return;
  ReportJson fields = ReportJson::object();
  fields["node"] = t->settings.node;
  fields["pattern"] = PatternName(r->kind);
  fields["message"] = text;
  ObserveLine(&t->run->observer, "failure", fields);
}

void UpdateMemtestSeries(Memtest* t) {
  UpdateSeries(&t->run->observer, 0, FiguresOf(*t), kNoLatency);
}

void RunTest(Memtest* t) {
  const MemtestSettings& s = t->settings;
  WatchThisThread(t->run->guard, &t->watch, *t->backend, false, t->node_path);
  if (Queued(*t)) WatchQueue(t->run->guard, &t->queue_watch, &t->watch, t->depth);
  bool going = true;
  const int64_t start = ReadCounter(*t->backend);
  const double ticks = s.seconds * (double)t->frequency;
  bool time_up = false;
  for (uint32_t pass = 0; (Endless(s) || pass < s.passes) && going && !time_up; pass++) {
    for (size_t p = 0; p < s.patterns.size() && going; p++) {
      // Where an interruption finds the test: the pass it would run next.
      t->at_pattern = p;
      t->at_pass = pass;
      // --time's end is a pass's: a pass is never cut short by it.
      if (s.seconds > 0 && (double)(ReadCounter(*t->backend) - start) >= ticks) {
        time_up = true;
        // Patterns that never had a pass were not tested: the test says
        // so, and does not pass.
        for (const PatternResult& r : t->results)
          if (!r.reached) t->end = kMemtestEndTimeUp;
        break;
      }
      going = !StopRequested(t->run->guard) && RunPatternPass(t, p, pass);
    }
  }
  // A test ended by --time before a pattern's first pass stays there.
  if (going && t->end != kMemtestEndTimeUp) t->at_pattern = s.patterns.size();
  if (Queued(*t)) UnwatchQueue(t->run->guard, &t->queue_watch);
  UnwatchThisThread(t->run->guard, &t->watch);
}

bool OpenMemtest(Memtest* t, CommandRun* run, std::string* cause) {
  const MemtestSettings& s = t->settings;
  const Backend& backend = *run->backend;
  t->backend = &backend;
  // Each pass positions before its write and its read.
  t->handle = OpenCommandNode(run, &t->watch, s.node, false, t->node_path, cause);
  if (t->handle == kNoNode) return false;
  uint32_t code = 0;
  t->expected = AllocHostBuffer(&backend, s.size, 0, &code);
  t->got = t->expected ? AllocHostBuffer(&backend, s.size, 0, &code) : nullptr;
  if (!t->got) {
    *cause =
        Formatted(kPerfBufferFailed, (unsigned long long)s.size, (unsigned long long)SysPageSize(),
                  (unsigned long)(code ? code : kErrorNotEnoughMemory),
                  ErrorMeaningNote(code ? code : kErrorNotEnoughMemory).c_str());
    return false;
  }
  t->frequency = CounterFrequency(backend);
  if (s.iodepth > 1 && !backend.queue)
    PrintError(run->human, kPerfNoQueue, backend.name, std::to_string(s.iodepth).c_str());
  if (s.iodepth > 1 && backend.queue) {
    std::string why;
    t->queue = backend.queue->open(t->handle, s.iodepth, &code, &why);
    if (t->queue == kNoQueue) {
      *cause = Formatted(kPerfQueueFailed, s.iodepth, t->node_path, why.c_str(),
                         (unsigned long)code, ErrorMeaningNote(code).c_str());
      return false;
    }
    t->depth = s.iodepth;
  }
  return true;
}

void CloseMemtest(Memtest* t) {
  if (t->queue != kNoQueue) t->backend->queue->close(t->queue);
  if (t->handle != kNoNode) t->backend->close(t->handle);
  FreeHostBuffer(t->expected);
  FreeHostBuffer(t->got);
}
