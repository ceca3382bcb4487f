// kdma_perf loopback: for cards whose logic returns the host-to-card
// stream on a card-to-host channel. Blocks of the seeded random stream go
// down the h2c channel from one thread while another reads them back from
// the c2h channel and compares them. Status 0 every block came back as
// sent, 1 a mismatch, a failed request, a time limit or an interruption, 2
// a usage error or a set-up failure.
#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/discovery.h"
#include "core/host_buffer.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "report/histogram.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/result_files.h"
#include "report/units.h"
#include "sys/errors.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_nodes.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

using Json = ReportJson;

constexpr uint64_t kLoopbackDefaultSize = 64ull << 10;
constexpr uint64_t kLoopbackDefaultCount = 1000;
constexpr uint64_t kLoopbackDefaultSeed = 0x6b646d61;

constexpr char kLoopbackHead[] = "loopback: %s -> %s on %s\n";
constexpr char kLoopbackPlanCount[] = "blocks of %s, %llu blocks, seed 0x%llx\n";
constexpr char kLoopbackPlanTime[] = "blocks of %s for %g s, seed 0x%llx\n";
constexpr char kLoopbackPlanEndless[] = "blocks of %s until interrupted, seed 0x%llx\n";
constexpr char kLoopbackWay[] = "%-9s %llu blocks, %llu bytes in %.6f s: %.1f MB/s\n";
constexpr char kLoopbackMismatch[] =
    "  block %llu at stream offset 0x%llx: expected 0x%02x, got 0x%02x, differing 0x%02x (bits "
    "%s)\n";
constexpr char kLoopbackRequestFailed[] =
    "block %llu: the %s failed with error %lu%s after %u of %u bytes";
constexpr char kLoopbackShortWrite[] = "block %llu: the write ended short after %u of %u bytes";
constexpr char kLoopbackShortRead[] = "block %llu: the read-back ended short after %u of %u bytes";
constexpr char kLoopbackOverLimit[] =
    "block %llu: the %s ran over the time limit; %u of %u bytes moved";
constexpr char kLoopbackSummary[] =
    "loopback: %s, %llu of %llu blocks back as sent, %llu mismatching bytes; replay with --seed "
    "0x%llx\n";
constexpr char kLoopbackInterrupted[] = "Interrupted after %llu blocks written, %llu read back\n";
constexpr char kLoopbackTimedOut[] =
    "Stopped after %llu blocks written, %llu read back: a request ran over the %d ms limit\n";
constexpr char kLoopbackNotAPair[] =
    "H2C:C2H must name an h2c channel and a c2h channel, as h2c_0:c2h_0, not %s";

struct LoopbackSettings : CommonSettings {
  std::string pair;
  std::string h2c, c2h;
  uint64_t size = kLoopbackDefaultSize;
  uint64_t count = kLoopbackDefaultCount;  // 0: until interrupted
  double seconds = 0;                      // above 0: for this long instead of --count blocks
  uint64_t seed = kLoopbackDefaultSeed;
  uint32_t show = 8;
};

// Sent until interrupted: neither a count nor a time ends it.
bool Endless(const LoopbackSettings& s) { return s.seconds <= 0 && s.count == 0; }

struct BlockMismatch {
  uint64_t block;
  ByteMismatch byte;  // offset in the stream
};

// One side's figures, its thread's own.
struct Way {
  uint64_t blocks = 0;  // transferred whole
  uint64_t bytes = 0;
  bool started = false;
  int64_t start = 0, end = 0;
  uint64_t failed = 0;
  std::string failure;  // the first failed request
};

// How many blocks the writer may be ahead of the reader: the start times
// of the blocks between them are kept in a ring of this many, so that a
// run's memory does not grow with its length.
constexpr uint64_t kLoopbackRing = 4096;
// How often a thread that ends on a failed request cancels the other's
// request in the driver (a read of a block that will not come, a write
// waiting for room that will not be made), until that thread has stopped:
// a cancel that comes before the request has begun finds none to end.
constexpr std::chrono::milliseconds kCancelPoll(5);

struct Loopback {
  LoopbackSettings settings;
  CommandRun* run = nullptr;
  const Backend* backend = nullptr;  // from the run, when it opens the nodes
  char h2c_path[kMaxDevicePath] = "";
  char c2h_path[kMaxDevicePath] = "";
  NodeHandle h2c = kNoNode;
  NodeHandle c2h = kNoNode;
  uint8_t* sent = nullptr;      // the writer's block
  uint8_t* expected = nullptr;  // the reader's copy of it
  uint8_t* got = nullptr;
  int64_t frequency = 1;
  RequestWatch write_watch, read_watch;
  // Everything below is under `lock`: each thread changes it there, and
  // the report of a request stuck in the driver reads it there while the
  // other thread may still run.
  std::mutex lock;
  std::condition_variable changed;
  Way written, read;
  // What the writer tells the reader: the blocks begun, when each began
  // (block b at began[b % kLoopbackRing]), and that it has stopped.
  uint64_t begun = 0;
  std::vector<int64_t> began = std::vector<int64_t>(kLoopbackRing);
  bool writer_done = false;
  // The writer's thread once it is watched, and whether a write of it is
  // in the driver: a failed read cancels it.
  ThreadToken writer = 0;  // 0: none
  bool writing = false;
  // A read failed: the writer stops, for nothing it sends comes back.
  bool read_failed = false;
  // A write failed: blocks from `whole` on never come back.
  bool write_failed = false;
  uint64_t whole = 0;
  // The reader: its thread once it is watched, the block whose start time
  // it has taken (the ring's slots before it are free), the block it is
  // reading, and that it has stopped.
  ThreadToken reader = 0;  // 0: none
  uint64_t taken = 0;
  bool reading = false;
  uint64_t reading_block = 0;
  bool reader_done = false;
  uint64_t mismatches = 0;
  uint64_t mismatched_blocks = 0;
  // Read back short, without an error: compared (what did not come is
  // poison, so each mismatches), but neither a block read back nor timed.
  uint64_t short_blocks = 0;
  std::vector<BlockMismatch> first;
  LatencyHistogram latency;
  // The last state the log and the metrics were given: a second of the
  // counter apart, read back blocks' times.
  int64_t observed_at = 0;
  uint64_t observed_written = 0, observed_read = 0;
  double written_rate = 0, read_rate = 0;  // bytes per second of the last second
};

// How often a run with a log or metrics tells them its state: loopback
// prints no interval lines of its own.
constexpr double kLoopbackObservedSeconds = 1;

double Seconds(const Loopback& t, const Way& way) {
  return way.started ? (double)(way.end - way.start) / (double)t.frequency : 0;
}

// A run without end ends by an interrupt, as planned: what it found
// decides, and the blocks still on their way back are not lost ones. A
// request over its limit or stuck in the driver is no planned end.
bool PlannedEnd(const Loopback& t) {
  const RunGuard* guard = t.run->guard;
  return Endless(t.settings) && guard && guard->interrupted.load() && !guard->timed_out.load() &&
         !t.run->stuck;
}

// Whether a request the guard took over is left out: the run's interrupt
// cut it short, or its stop kept it from being made; it says nothing of
// the card. One over the time limit failed.
bool LeftOut(const TransferResult& result, const RequestWatch& watch) {
  return result.stopped || (result.taken && !TimedOut(&watch));
}

std::string MismatchText(const BlockMismatch& m) {
  uint8_t x = (uint8_t)(m.byte.expected ^ m.byte.got);
  std::string line = Formatted(kLoopbackMismatch, (unsigned long long)m.block + 1,
                               (unsigned long long)m.byte.offset, m.byte.expected, m.byte.got, x,
                               DifferingBitsText(x).c_str());
  return line.substr(2, line.size() - 3);
}

// ---- Command line -------------------------------------------------------------

int ParseLoopback(int argc, char** argv, LoopbackSettings* settings) {
  LoopbackSettings& s = *settings;
  CLI::App app(
      "kdma_perf loopback: for cards whose logic returns what an h2c channel takes on a c2h "
      "channel. Blocks of the seeded random stream go down H2C from one thread while another "
      "reads them back from C2H into poisoned buffers and compares them, so that the card's "
      "buffering is exercised.",
      "kdma_perf loopback");
  SetUpCommandApp(&app);
  app.add_option("H2C:C2H", s.pair, "the channels, as h2c_0:c2h_0")->required()->type_name("");
  AddSizeOption(&app, "--size", &s.size,
                "bytes of each block, up to 4Gi - 1 (k, M, G: 1000s; Ki, Mi, Gi: 1024s)", "64Ki");
  CLI::Option* count =
      app.add_option("--count", s.count,
                     "blocks to send and read back; 0: until interrupted (Ctrl-C), for a soak run")
          ->check(Between(0, 1000000000000ull))
          ->type_name("N")
          ->capture_default_str();
  CLI::Option* seconds =
      app.add_option("--time", s.seconds,
                     std::string("instead of --count: send blocks for this many seconds of the "
                                 "performance counter, then read back what was sent") +
                         kDurationUnitsHelp)
          ->transform(DurationUnits())
          ->check(::Seconds())
          ->type_name("SECONDS");
  count->excludes(seconds);
  seconds->excludes(count);
  app.add_option("--seed", s.seed, "seed of the random stream (0x hex); printed, for a replay")
      ->check(Between(0, UINT64_MAX))
      ->type_name("S")
      ->default_str("0x6b646d61");
  app.add_option("--show", s.show, "report the first N mismatches")
      ->check(Between(0, 1000000))
      ->type_name("N")
      ->capture_default_str();
  AddDeviceOptions(&app, &s);
  AddResultOptions(&app, &s, true);
  AddObserverOptions(&app, &s);
  app.footer("On the simulated card: kdma_sim --loopback h2c_0=c2h_0 -- perf loopback h2c_0:c2h_0");
  int parsed = ParseCommandApp(&app, argc, argv);
  if (parsed != kPerfGoOn) return parsed;
  size_t colon = s.pair.find(':');
  if (colon != std::string::npos) {
    s.h2c = s.pair.substr(0, colon);
    s.c2h = s.pair.substr(colon + 1);
  }
  if (!IsChannelName(s.h2c, NodeFlow::kHostToCard) || !IsChannelName(s.c2h, NodeFlow::kCardToHost))
    return UsageError(Formatted(kLoopbackNotAPair, s.pair.c_str()));
  if (s.json == "-" && s.junit == "-") return UsageError("only one of --json and --junit can be -");
  return kPerfGoOn;
}

// ---- Reports ------------------------------------------------------------------

Json WayJson(const Loopback& t, const Way& way) {
  Json j = Json::object();
  j["blocks"] = way.blocks;
  j["bytes"] = way.bytes;
  j["seconds"] = Seconds(t, way);
  j["mb_per_s"] = RateMBps(way.bytes, Seconds(t, way));
  j["failed_requests"] = way.failed;
  j["request_failure"] = way.failure.empty() ? Json() : Json(way.failure);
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
  c.seconds = Seconds(t, t.read);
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

// Under the run's lock, as the conclusion.
std::vector<ResultDocument> Documents(void* command, CommandRun* run) {
  Loopback* t = (Loopback*)command;
  std::lock_guard<std::mutex> held(t->lock);
  const LoopbackSettings& s = t->settings;
  const std::string seed = Formatted("0x%llx", (unsigned long long)s.seed);
  return {{s.json, s.json.empty() ? "" : JsonDocument(*t)},
          {s.junit, s.junit.empty() ? ""
                                    : RunJunitDocument(*run, "kdma_perf.loopback", JunitCases(*t),
                                                       {{"seed", seed}})}};
}

// The state so far to the metrics, and with `interval` to the log, at
// `now` on the counter. Under the run's lock.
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

// A failed request of `way`, on `node`, kept and given to the log. Under
// the run's lock.
void CountFailure(Loopback* t, Way* way, const std::string& node, const std::string& text) {
  way->failed++;
  if (way->failure.empty()) way->failure = text;
  ObserveFailure(t, node, text);
}

// Under the run's lock: from the guard, while a request is stuck in the
// driver, the other thread may still be counting.
int Conclude(void* command, CommandRun* run, bool stuck) {
  Loopback* t = (Loopback*)command;
  std::lock_guard<std::mutex> held(t->lock);
  const RunGuard& guard = *t->run->guard;
  if (stuck) {
    // The request in the driver failed if it ran over its limit; an
    // interruption leaves it out, as any request it cuts short.
    const uint32_t size = (uint32_t)t->settings.size;
    if (t->writing && TimedOut(&t->write_watch))
      CountFailure(t, &t->written, t->settings.h2c,
                   Formatted(kLoopbackOverLimit, (unsigned long long)t->begun, "write", 0u, size));
    if (t->reading && TimedOut(&t->read_watch))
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
          Seconds(*t, t->written), RateMBps(t->written.bytes, Seconds(*t, t->written)));
  PrintTo(t->run->human, kLoopbackWay, "read:", read, (unsigned long long)t->read.bytes,
          Seconds(*t, t->read), RateMBps(t->read.bytes, Seconds(*t, t->read)));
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

// ---- The two threads ----------------------------------------------------------

void FillBlock(const LoopbackSettings& s, uint64_t block, uint8_t* bytes) {
  // Each block a stream of its own from the seed, so that a block lost or
  // repeated shows as a mismatch of every byte after it.
  FillPattern(kPatternRandom, 0, (uint32_t)block, s.seed ^ (block >> 32), bytes, (size_t)s.size);
}

// Cancels the other thread's request in the driver, while `in_driver` says
// it is one of those to end, until that thread has stopped: a cancel that
// comes before the request has begun finds none, so it is sent again every
// kCancelPoll. Under the run's lock, which the waits let go of.
template <typename InDriver>
void CancelUntilDone(Loopback* t, std::unique_lock<std::mutex>& held, const ThreadToken& thread,
                     const bool& done, InDriver in_driver) {
  while (!done) {
    uint32_t not_asked = 0;
    if (thread && in_driver()) t->backend->cancel(thread, &not_asked);
    t->changed.wait_for(held, kCancelPoll);
  }
}

// A failed write: the reader stops at the block that will not come, its
// read of it cancelled (the card holds no more of the stream). Returns
// once the reader has stopped. Under the run's lock.
void EndReader(Loopback* t, std::unique_lock<std::mutex>& held, uint64_t block) {
  t->write_failed = true;
  t->whole = block;
  t->writer_done = true;
  t->changed.notify_all();
  CancelUntilDone(t, held, t->reader, t->reader_done,
                  [t, block] { return t->reading && t->reading_block >= block; });
}

// A failed read: the writer stops, its write in the driver cancelled, for
// the card may take no more of the stream until its blocks are read (a
// full loopback buffer). Returns once the writer has stopped. Under the
// run's lock.
void EndWriter(Loopback* t, std::unique_lock<std::mutex>& held) {
  t->read_failed = true;
  t->changed.notify_all();
  CancelUntilDone(t, held, t->writer, t->writer_done, [t] { return t->writing; });
}

void Writer(Loopback* t) {
  const LoopbackSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  WatchThisThread(t->run->guard, &t->write_watch, *t->backend, true, t->h2c_path);
  {
    std::lock_guard<std::mutex> held(t->lock);
    t->writer = t->write_watch.thread;
  }
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->h2c;
  loop.watch = &t->write_watch;
  loop.continue_short = kPerfContinuesShortWrite;
  int64_t ticks = (int64_t)(s.seconds * (double)t->frequency);
  std::unique_lock<std::mutex> held(t->lock);
  for (uint64_t block = 0; !StopRequested(t->run->guard); block++) {
    if (s.seconds > 0 ? t->written.started && t->written.end - t->written.start >= ticks
                      : !Endless(s) && block >= s.count)
      break;
    // The ring has room once the reader has taken the oldest start time.
    while (t->begun - t->taken >= kLoopbackRing && !t->reader_done && !StopRequested(t->run->guard))
      t->changed.wait_for(held, kCancelPoll);
    if (StopRequested(t->run->guard) || t->read_failed) break;
    held.unlock();
    FillBlock(s, block, t->sent);
    int64_t before = ReadCounter(*t->backend);
    held.lock();
    t->began[block % kLoopbackRing] = before;
    t->begun = block + 1;
    if (!t->written.started) {
      // Until its first block is in, a report of the run (a request stuck
      // in the driver) counts no time.
      t->written.started = true;
      t->written.start = before;
      t->written.end = before;
    }
    t->writing = true;
    t->changed.notify_all();
    held.unlock();
    TransferResult result;
    WriteTransfer(loop, t->sent, size, &result);
    int64_t after = ReadCounter(*t->backend);
    held.lock();
    t->writing = false;
    t->written.end = after;
    if (t->read_failed && !result.ok) break;  // cancelled: nothing more is read back
    t->written.bytes += result.bytes;
    if (LeftOut(result, t->write_watch)) break;
    if (!result.ok) {
      std::string text =
          result.error != 0 ? Formatted(kLoopbackRequestFailed, (unsigned long long)block + 1,
                                        "write", (unsigned long)result.error,
                                        ErrorMeaningNote(result.error).c_str(), result.bytes, size)
          : result.taken
              ? Formatted(kLoopbackOverLimit, (unsigned long long)block + 1, "write", result.bytes,
                          size)
              : Formatted(kLoopbackShortWrite, (unsigned long long)block + 1, result.bytes, size);
      // One over the time limit: the line that the run stopped says so.
      if (!result.taken) PrintError(t->run->human, "Error: %s\n", text.c_str());
      CountFailure(t, &t->written, t->settings.h2c, text);
      EndReader(t, held, block);
      break;
    }
    t->written.blocks++;
    if (result.taken) break;  // whole as the time limit took it: the run is ending
  }
  t->writer_done = true;
  t->writer = 0;
  t->changed.notify_all();
  held.unlock();
  UnwatchThisThread(t->run->guard, &t->write_watch);
}

// Whether the reader stops before `block`: the writer will not send it.
bool NotComing(const Loopback& t, uint64_t block) { return t.write_failed && block >= t.whole; }

void ReadBlocks(Loopback* t) {
  const LoopbackSettings& s = t->settings;
  const uint32_t size = (uint32_t)s.size;
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->c2h;
  loop.watch = &t->read_watch;
  std::unique_lock<std::mutex> held(t->lock);
  for (uint64_t block = 0; !StopRequested(t->run->guard); block++) {
    // A block is read back once the writer has begun it.
    t->changed.wait(held, [&] { return t->begun > block || t->writer_done; });
    if (t->begun <= block || NotComing(*t, block)) break;
    int64_t began = t->began[block % kLoopbackRing];
    t->taken = block + 1;
    t->reading = true;
    t->reading_block = block;
    t->changed.notify_all();
    held.unlock();
    FillBlock(s, block, t->expected);
    FillPoison(t->expected, t->got, size);
    int64_t before = ReadCounter(*t->backend);
    held.lock();
    if (!t->read.started) {
      t->read.started = true;
      t->read.start = before;
      t->read.end = before;
    }
    held.unlock();
    TransferResult result;
    ReadTransfer(loop, t->got, size, &result);
    int64_t after = ReadCounter(*t->backend);
    std::vector<ByteMismatch> first;
    size_t room = s.show > t->first.size() ? s.show - t->first.size() : 0;
    uint64_t mismatches =
        result.ok || result.error == 0
            ? CompareBytes(t->expected, t->got, size, block * s.size, room, &first)
            : 0;
    held.lock();
    t->reading = false;
    t->read.end = after;
    if (NotComing(*t, block) && !result.ok) break;  // cancelled: the block is not coming
    t->read.bytes += result.bytes;
    if (LeftOut(result, t->read_watch)) break;
    if (!result.ok && (result.error != 0 || result.taken)) {
      std::string text = result.error != 0
                             ? Formatted(kLoopbackRequestFailed, (unsigned long long)block + 1,
                                         "read", (unsigned long)result.error,
                                         ErrorMeaningNote(result.error).c_str(), result.bytes, size)
                             : Formatted(kLoopbackOverLimit, (unsigned long long)block + 1, "read",
                                         result.bytes, size);
      // One over the time limit: the line that the run stopped says so.
      if (!result.taken) PrintError(t->run->human, "Error: %s\n", text.c_str());
      CountFailure(t, &t->read, t->settings.c2h, text);
      EndWriter(t, held);
      break;
    }
    for (const ByteMismatch& m : first) t->first.push_back({block, m});
    t->mismatches += mismatches;
    if (mismatches > 0) t->mismatched_blocks++;
    if (!result.ok && !result.over_reported) {
      // Ended short on an empty completion: compared, but not a block read
      // back, and its time is not a round trip's. Said once, counted all.
      if (t->short_blocks++ == 0) {
        std::string text =
            Formatted(kLoopbackShortRead, (unsigned long long)block + 1, result.bytes, size);
        PrintError(t->run->human, "Warning: %s\n", text.c_str());
        ObserveFailure(t, t->settings.c2h, text);
      }
    } else {
      // From the block's write to its read-back; the clocks of the two
      // threads are one counter.
      if (after > began)
        HistogramRecord(&t->latency,
                        (uint64_t)((double)(after - began) * 1e9 / (double)t->frequency));
      t->read.blocks++;
    }
    if (result.taken) break;  // whole as the time limit took it: the run is ending
    if (Observed(t->run->observer) &&
        (double)(after - t->observed_at) >= kLoopbackObservedSeconds * (double)t->frequency)
      ObserveState(t, after, true);
  }
}

void Reader(Loopback* t) {
  WatchThisThread(t->run->guard, &t->read_watch, *t->backend, false, t->c2h_path);
  {
    std::lock_guard<std::mutex> held(t->lock);
    t->reader = t->read_watch.thread;
  }
  ReadBlocks(t);
  {
    // The writer cancels this thread's reads until it sees this.
    std::lock_guard<std::mutex> held(t->lock);
    t->reader_done = true;
    t->reader = 0;
    t->changed.notify_all();
  }
  UnwatchThisThread(t->run->guard, &t->read_watch);
}

bool OpenChannel(Loopback* t, const std::string& node, char* path, NodeHandle* handle,
                 std::string* cause) {
  if (!ComposeNodePath(*t->backend, t->run->interface_path, node.c_str(), path)) {
    *cause = Formatted(kPerfNodePathTooLong, node.c_str(), kMaxDevicePath - 1);
    return false;
  }
  uint32_t error = 0;
  *handle = t->backend->open(path, false, &error);
  if (*handle == kNoNode) {
    *cause =
        Formatted(kPerfOpenFailed, path, (unsigned long)error, ErrorMeaningNote(error).c_str());
    return false;
  }
  return true;
}

bool Open(void* command, CommandRun* run, std::string* cause) {
  Loopback* t = (Loopback*)command;
  const LoopbackSettings& s = t->settings;
  const Backend& backend = *run->backend;
  t->backend = &backend;
  if (!OpenChannel(t, s.h2c, t->h2c_path, &t->h2c, cause) ||
      !OpenChannel(t, s.c2h, t->c2h_path, &t->c2h, cause))
    return false;
  uint32_t code = 0;
  t->sent = AllocHostBuffer(&backend, s.size, 0, &code);
  t->expected = t->sent ? AllocHostBuffer(&backend, s.size, 0, &code) : nullptr;
  t->got = t->expected ? AllocHostBuffer(&backend, s.size, 0, &code) : nullptr;
  if (!t->got) {
    *cause =
        Formatted(kPerfBufferFailed, (unsigned long long)s.size, (unsigned long long)SysPageSize(),
                  (unsigned long)(code ? code : kErrorNotEnoughMemory),
                  ErrorMeaningNote(code ? code : kErrorNotEnoughMemory).c_str());
    return false;
  }
  t->frequency = CounterFrequency(backend);
  t->observed_at = ReadCounter(backend);
  return true;
}

void Head(void* command, CommandRun* run) {
  const Loopback* t = (const Loopback*)command;
  const LoopbackSettings& s = t->settings;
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

void Run(void* command, CommandRun*) {
  Loopback* t = (Loopback*)command;
  std::thread writer([t] { Writer(t); });
  std::thread reader([t] { Reader(t); });
  writer.join();
  reader.join();
}

void Close(void* command) {
  Loopback* t = (Loopback*)command;
  if (t->h2c != kNoNode) t->backend->close(t->h2c);
  if (t->c2h != kNoNode) t->backend->close(t->c2h);
  FreeHostBuffer(t->sent);
  FreeHostBuffer(t->expected);
  FreeHostBuffer(t->got);
}

ReportJson SettingsJson(void* command) {
  Loopback* t = (Loopback*)command;
  std::lock_guard<std::mutex> held(t->lock);
  return JsonBody(*t)["settings"];
}

// The document's findings, without what the start line said. Under the
// run's lock, as the conclusion.
ReportJson SummaryJson(void* command, CommandRun*) {
  Loopback* t = (Loopback*)command;
  std::lock_guard<std::mutex> held(t->lock);
  const ReportJson document = JsonBody(*t);
  ReportJson summary = ReportJson::object();
  for (const char* key : {"written", "read", "mismatches", "mismatched_blocks", "first_mismatches",
                          "latency_us", "interrupted", "timed_out", "stuck"})
    summary[key] = document[key];
  return summary;
}

const CommandSteps kLoopbackSteps = {nullptr,   Open,  Head,         Run,         Conclude,
                                     Documents, Close, SettingsJson, SummaryJson, nullptr};

}  // namespace

int PerfLoopbackMain(int argc, char** argv, const Backend& backend) {
  std::unique_ptr<Loopback> t(new Loopback());  // its histogram is large for a stack
  int parsed = ParseLoopback(argc, argv, &t->settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  t->settings.command_line = CommandLineText(argc, argv);
  t->settings.command_words = CommandLineWords(argc, argv);
  const LoopbackSettings& s = t->settings;
  CommandRun run;
  run.backend = &backend;
  run.settings = &s;
  run.command_name = "loopback";
  run.documents_on_standard_output = NamesStandardOutput(s.json) || NamesStandardOutput(s.junit);
  t->run = &run;
  ObservedSeries written, read;
  written.node = s.h2c;
  written.direction = "write";
  read.node = s.c2h;
  read.direction = "read";
  DeclareSeries(&run.observer, {written, read});
  return RunCommand(kLoopbackSteps, t.get(), &run);
}
