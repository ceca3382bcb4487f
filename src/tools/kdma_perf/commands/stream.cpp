// The stream's two threads and its steps in the command skeleton. A
// recording: the card's thread reads chunks into free buffers, the file's
// writes full ones out; a replay: the file's thread reads, the card's
// writes. On an interrupt, a time limit or a failed request the card's
// side stops; a recording's file side then writes out every chunk the
// card delivered before, so the file holds them all whole.
#include "tools/kdma_perf/commands/stream.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/discovery.h"
#include "core/transfer.h"
#include "report/units.h"
#include "sys/errors.h"
#include "tools/kdma_perf/commands/stream_messages.h"
#include "tools/kdma_perf/commands/stream_state.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"
#include "tools/kdma_perf/report_text.h"

namespace {

// How often a recording whose file failed cancels the card's request in
// the driver until its thread has stopped: a cancel that comes before the
// request has begun finds none to end.
constexpr std::chrono::milliseconds kCancelPoll(5);
// How long the report of a request stuck in the driver waits for the
// file's thread to write out the chunks delivered before it.
constexpr std::chrono::seconds kDrainBound(60);

// ---- Interval lines ------------------------------------------------------------

// After either side's chunk, under the lock: a line once the interval has
// passed since the last.
void MaybeLine(Stream* t, int64_t now) {
  if (now - t->mark.at < t->interval_ticks) return;
  StreamRow row = NextRow(t, now);
  PrintStreamInterval(*t, row);
  FlushHuman(t->run);
  KeepRow(t, row);
  ObserveRow(t, row, false);
}

// ---- The card's side ------------------------------------------------------------

}  // namespace

void CardFailed(Stream* t, const TransferResult& result, uint32_t asked) {
  const char* call = t->settings.record ? "ReadFile" : "WriteFile";
  const unsigned long long chunk = (unsigned long long)t->chunk_index;
  const char* node = t->settings.node.c_str();
  std::string text;
  if (result.error != 0)
    text = Formatted(kStreamRequestFailed, node, chunk, call, (unsigned long)result.error,
                     ErrorMeaningNote(result.error).c_str(), result.bytes, asked);
  else if (result.taken)
    text = Formatted(kStreamOverLimit, node, chunk, result.bytes, asked);
  else
    text = Formatted(kStreamOverReported, node, chunk);
  t->card.failed++;
  if (t->card.failure.empty()) t->card.failure = text;
  if (!result.taken) PrintError(t->run->human, "Error: %s\n", text.c_str());
  ObserveFailure(t, text);
}

namespace {

// Whether a transfer the guard took over is left out: the run's interrupt
// cut it short, or the stop kept it from being made. One over the time
// limit failed.
bool LeftOut(const TransferResult& result, const RequestWatch& watch) {
  return result.stopped || (result.taken && !TimedOut(&watch));
}

void WatchCard(Stream* t) {
  WatchThisThread(t->run->guard, &t->watch, *t->backend, !t->settings.record, t->node_path);
  std::lock_guard<std::mutex> held(t->ring.lock);
  t->card_thread = t->watch.thread;
}

void UnwatchCard(Stream* t) {
  {
    std::lock_guard<std::mutex> held(t->ring.lock);
    t->card_thread = 0;
    t->card_done = true;
    t->ring.changed.notify_all();
  }
  UnwatchThisThread(t->run->guard, &t->watch);
}

// A recording's card: chunks read into free buffers until the size or
// the time is reached, the file fails, or the run stops.
void CardReader(Stream* t) {
  const StreamSettings& s = t->settings;
  WatchCard(t);
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->node;
  loop.watch = &t->watch;
  // --time is the card's, on its clock: a simulated card's requests take
  // its time alone, no real time, and on the system's clock it would
  // deliver whatever the disk took in that long.
  const Backend& backend = *t->backend;
  const int64_t deadline =
      ReadCounter(backend) + (int64_t)(s.seconds * (double)CounterFrequency(backend));
  const std::atomic<bool>* stop = &t->run->guard->stop;
  std::unique_lock<std::mutex> held(t->ring.lock);
  while (!stop->load()) {
    if (s.size > 0 ? t->card.bytes >= s.size : ReadCounter(backend) >= deadline) break;
    const uint64_t rest = s.size > 0 ? s.size - t->card.bytes : s.chunk;
    const uint32_t asked = (uint32_t)(rest < s.chunk ? rest : s.chunk);
    uint8_t* buffer = RingFree(&t->ring, held, stop, 1);
    if (!buffer) break;
    t->in_request = true;
    t->chunk_index++;
    t->asked = asked;
    held.unlock();
    TransferResult result;
    const int64_t before = ReadCounter(*t->backend);
    ReadTransfer(loop, buffer, asked, &result);
    const int64_t after = ReadCounter(*t->backend);
    held.lock();
    t->in_request = false;
    t->card.busy += after - before;
    if (t->disk_failed && !result.ok) break;  // cancelled: the file takes no more
    if (LeftOut(result, t->watch)) break;
    if (!result.ok && (result.error != 0 || result.taken || result.over_reported)) {
      CardFailed(t, result, asked);
      break;
    }
    // A chunk that ended short on an empty completion is what the card
    // had: it is kept, and the stream ends there.
    t->card.bytes += result.bytes;
    t->card.chunks++;
    if (result.bytes > 0) RingFill(&t->ring, result.bytes);
    if (!result.ok) {
      t->short_end = Formatted(kStreamShortText, s.node.c_str(), (unsigned long long)t->chunk_index,
                               result.bytes, asked);
      PrintError(t->run->human, kStreamShortRead, s.node.c_str(),
                 (unsigned long long)t->chunk_index, result.bytes, asked);
      ObserveFailure(t, t->short_end);
      break;
    }
    if (result.taken) break;  // whole as the time limit took it: the run is ending
    MaybeLine(t, SysCounter());
  }
  RingFillerDone(&t->ring);
  held.unlock();
  UnwatchCard(t);
}

// A replay's card: full buffers written until the file's side has stopped
// and the ring is empty, a request fails, or the run stops.
void CardWriter(Stream* t) {
  WatchCard(t);
  TransferLoop loop;
  loop.backend = t->backend;
  loop.node = t->node;
  loop.watch = &t->watch;
  loop.continue_short = kPerfContinuesShortWrite;
  const std::atomic<bool>* stop = &t->run->guard->stop;
  std::unique_lock<std::mutex> held(t->ring.lock);
  for (;;) {
    uint32_t length = 0;
    uint8_t* buffer = RingFull(&t->ring, held, &length, stop, 1);
    if (!buffer) break;
    t->in_request = true;
    t->chunk_index++;
    t->asked = length;
    held.unlock();
    TransferResult result;
    const int64_t before = ReadCounter(*t->backend);
    WriteTransfer(loop, buffer, length, &result);
    const int64_t after = ReadCounter(*t->backend);
    held.lock();
    t->in_request = false;
    t->card.busy += after - before;
    if (LeftOut(result, t->watch)) break;
    if (!result.ok) {
      CardFailed(t, result, length);
      break;
    }
    t->card.bytes += length;
    t->card.chunks++;
    t->bytes += length;
    RingEmpty(&t->ring);
    if (result.taken) break;
    MaybeLine(t, SysCounter());
  }
  RingEmptierDone(&t->ring);
  held.unlock();
  UnwatchCard(t);
}

// ---- The file's side ------------------------------------------------------------

// How many buffers the file's side waits for once it must wait: half the
// ring.
uint64_t FileBatch(const Stream* t) { return (t->settings.buffers + 1) / 2; }

// A failed call on the file, said and kept; a recording's file is cut back
// to its last whole chunk.
void FileFailed(Stream* t, uint32_t error, uint64_t done) {
  const StreamSettings& s = t->settings;
  std::string text =
      Formatted(s.record ? kStreamWriteFailed : kStreamReadFailed, s.file.c_str(),
                (unsigned long)error, ErrorMeaningNote(error).c_str(), (unsigned long long)done);
  uint32_t cut_error = 0;
  if (s.record && !SysTruncateData(t->file, t->bytes, &cut_error))
    text += Formatted(kStreamCutFailed, (unsigned long long)t->bytes, (unsigned long)cut_error,
                      ErrorMeaningNote(cut_error).c_str());
  t->disk.failed++;
  t->disk.failure = text;
  t->disk_failed = true;
  PrintError(t->run->human, "Error: %s\n", text.c_str());
  ObserveFailure(t, text);
}

// A chunk off the pattern: counted, and the first said.
void CountMismatch(Stream* t, uint64_t mismatches, const PatternMismatch& first, uint64_t index,
                   uint64_t at, bool begun_elsewhere, uint8_t begun_at) {
  t->mismatches += mismatches;
  if (t->mismatched_chunks++ > 0) return;
  t->has_mismatch = true;
  t->mismatch_chunk = index;
  t->first_mismatch = first;
  t->first_mismatch.offset += at;
  std::string text =
      Formatted(kStreamMismatch, t->settings.node.c_str(), (unsigned long long)index,
                (unsigned long long)mismatches, (unsigned long long)t->first_mismatch.offset,
                first.expected, first.received);
  PrintError(t->run->human, "Error: %s\n", text.c_str());
  // The other kind of pattern, said once with the first mismatch: a
  // continuing card's bytes begun at 0x00 are a restarting card's.
  if (begun_elsewhere && !t->settings.pattern_continues)
    PrintError(nullptr, kPerfPatternContinued, begun_at);
  else if (begun_elsewhere && begun_at == 0)
    PrintError(nullptr, kPerfPatternRestarted);
  ObserveFailure(t, text);
}

// A recording's file: every full buffer written out, in order, until the
// card's side has stopped and the ring is empty.
void FileWriter(Stream* t) {
  std::unique_lock<std::mutex> held(t->ring.lock);
  for (uint64_t index = 1;; index++) {
    uint32_t length = 0;
    uint8_t* buffer = RingFull(&t->ring, held, &length, nullptr, FileBatch(t));
    if (!buffer) break;
    held.unlock();
    size_t written = 0;
    uint32_t error = 0;
    const int64_t before = SysCounter();
    const bool ok = SysWriteData(t->file, buffer, length, &written, &error);
    const int64_t after = SysCounter();
    held.lock();
    t->disk.busy += after - before;
    if (!ok) {
      FileFailed(t, error, t->bytes);
      break;
    }
    const uint64_t at = t->bytes;
    t->disk.bytes += length;
    t->disk.chunks++;
    t->bytes += length;
    if (t->settings.verify) {
      held.unlock();
      // The file holds every chunk the card delivered: its offset is the
      // stream's.
      const uint64_t start = t->settings.pattern_continues ? at : 0;
      PatternMismatch first = {0, 0, 0};
      const uint64_t mismatches = CountPatternMismatchesFrom(buffer, length, start, &first);
      uint8_t begun_at = 0;
      const bool elsewhere =
          mismatches > 0 && PatternBegunElsewhere(buffer, length, (uint8_t)start, &begun_at);
      held.lock();
      if (mismatches > 0) CountMismatch(t, mismatches, first, index, at, elsewhere, begun_at);
    }
    RingEmpty(&t->ring);
    MaybeLine(t, SysCounter());
  }
  RingEmptierDone(&t->ring);
}

// A replay's file: read into free buffers, --loop times through, until
// the card's side stops or the run does.
void FileReader(Stream* t) {
  const StreamSettings& s = t->settings;
  const std::atomic<bool>* stop = &t->run->guard->stop;
  std::unique_lock<std::mutex> held(t->ring.lock);
  uint64_t in_pass = 0;  // bytes of this pass through the file
  uint64_t passes = 0;   // read to the end
  for (;;) {
    uint8_t* buffer = RingFree(&t->ring, held, stop, FileBatch(t));
    if (!buffer) break;
    held.unlock();
    size_t got = 0;
    uint32_t error = 0;
    const int64_t before = SysCounter();
    const bool ok = SysReadData(t->file, buffer, (size_t)s.chunk, &got, &error);
    const int64_t after = SysCounter();
    held.lock();
    t->disk.busy += after - before;
    if (!ok) {
      FileFailed(t, error, t->disk.bytes);
      break;
    }
    if (got == 0) {
      // The file's end: another pass, unless this was the last or the file
      // holds nothing to send.
      if (in_pass == 0) break;
      t->pass_bytes = in_pass;
      in_pass = 0;
      if (s.loops > 0 && ++passes >= s.loops) break;
      if (!SysRewindData(t->file, &error)) {
        FileFailed(t, error, t->disk.bytes);
        break;
      }
      continue;
    }
    in_pass += got;
    t->disk.bytes += got;
    t->disk.chunks++;
    RingFill(&t->ring, (uint32_t)got);
    MaybeLine(t, SysCounter());
  }
  RingFillerDone(&t->ring);
}

// ---- The steps ------------------------------------------------------------------

struct ReaderWait {
  CommandRun* run;
  const char* file;
  bool told;
};

// While a recording's named pipe has no reader: the user is told once,
// and an interrupt gives the wait up, so the set-up ends at the first.
bool WhileReaderWaits(void* context) {
  ReaderWait* w = (ReaderWait*)context;
  if (!w->told) {
    w->told = true;
    if (w->run->human) {
      PrintTo(w->run->human, kStreamWaitsForReader, w->file);
      fflush(w->run->human);
    } else {
      PrintError(nullptr, kStreamWaitsHint, w->file);
    }
  }
  return StopRequested(w->run->guard);
}

bool Open(void* command, CommandRun* run, std::string* cause) {
  Stream* t = (Stream*)command;
  const StreamSettings& s = t->settings;
  const Backend& backend = *run->backend;
  t->backend = &backend;
  // A channel has no position.
  t->node = OpenCommandNode(run, &t->watch, s.node, !s.record, t->node_path, cause);
  if (t->node == kNoNode) return false;
  uint32_t error = 0;
  if (!AllocRing(&t->ring, backend, s.buffers, s.chunk, &error)) {
    const uint32_t code = error ? error : kErrorNotEnoughMemory;
    *cause =
        Formatted(kPerfBufferFailed, (unsigned long long)s.chunk, (unsigned long long)SysPageSize(),
                  (unsigned long)code, ErrorMeaningNote(code).c_str());
    return false;
  }
  // Made (or emptied) before the card is read, since what it delivers
  // cannot be asked for again; a replay's must be there to read.
  ReaderWait wait = {run, s.file.c_str(), false};
  t->file = s.record ? SysCreateDataFile(s.file.c_str(), s.direct, &error, WhileReaderWaits, &wait)
                     : SysOpenDataFile(s.file.c_str(), s.direct, &error);
  if (!t->file && s.record && error == 0) return false;  // an interrupt ended the wait
  if (!t->file) {
    *cause = Formatted(s.record ? kStreamCreateFailed : kStreamOpenFailed, s.file.c_str(),
                       s.direct ? kStreamDirect : "", (unsigned long)error,
                       ErrorMeaningNote(error).c_str());
    if (s.direct && error == kErrorInvalidParameter) *cause += kStreamNoDirect;
    return false;
  }
  t->frequency = SysCounterFrequency();
  t->card.frequency = CounterFrequency(backend);
  t->disk.frequency = t->frequency;
  t->interval_ticks = (int64_t)(s.interval_seconds * (double)t->frequency);
  t->keep_intervals = !s.json.empty() || !s.plot.empty();
  return true;
}

void Head(void* command, CommandRun* run) {
  const Stream* t = (const Stream*)command;
  const StreamSettings& s = t->settings;
  if (s.record)
    PrintTo(run->human, kStreamRecordHead, s.node.c_str(), s.file.c_str(), run->interface_path);
  else
    PrintTo(run->human, kStreamReplayHead, s.file.c_str(), s.node.c_str(), run->interface_path);
  std::string plan;
  if (s.record)
    plan = s.size > 0 ? Formatted(kStreamPlanSize, (unsigned long long)s.size)
                      : Formatted(kStreamPlanTime, s.seconds);
  else
    plan = s.loops == 0 ? std::string(kStreamPlanEndless)
                        : Formatted(kStreamPlanLoops, (unsigned long long)s.loops);
  PrintTo(run->human, kStreamPlan, SizeText(s.chunk).c_str(), s.buffers,
          SizeText(s.chunk * s.buffers).c_str(), s.direct ? kStreamPlanDirect : "", plan.c_str(),
          s.interval_seconds);
  PrintStreamHead(*t);
}

void Run(void* command, CommandRun*) {
  Stream* t = (Stream*)command;
  {
    std::lock_guard<std::mutex> held(t->ring.lock);
    t->ring.origin = SysCounter();
    t->mark.at = t->ring.origin;
  }
  const bool record = t->settings.record;
  std::thread card([t, record] { record ? CardReader(t) : CardWriter(t); });
  std::thread file([t, record] { record ? FileWriter(t) : FileReader(t); });
  file.join();
  {
    // A recording whose file failed: the card's request in the driver is
    // cancelled, for nothing it brings can be kept.
    std::unique_lock<std::mutex> held(t->ring.lock);
    while (record && t->disk_failed && !t->card_done) {
      uint32_t not_asked = 0;
      if (t->card_thread && t->in_request) t->backend->cancel(t->card_thread, &not_asked);
      t->ring.changed.wait_for(held, kCancelPoll);
    }
  }
  card.join();
  std::lock_guard<std::mutex> held(t->ring.lock);
  t->ended = SysCounter();
}

int Conclude(void* command, CommandRun*, bool stuck) {
  Stream* t = (Stream*)command;
  std::unique_lock<std::mutex> held(t->ring.lock);
  if (stuck && t->settings.record) {
    // The card's thread will not come back: a recording's file side writes
    // out what the card delivered, then the report says what it holds.
    t->ring.abandoned = true;
    t->ring.changed.notify_all();
    t->ring.changed.wait_for(held, kDrainBound, [t] { return t->ring.emptier_done; });
  }
  if (stuck && t->ended == 0) t->ended = SysCounter();
  return PrintConclusion(t, stuck);
}

std::vector<ResultDocument> Documents(void* command, CommandRun*) {
  Stream* t = (Stream*)command;
  std::lock_guard<std::mutex> held(t->ring.lock);
  return StreamDocuments(t);
}

void Close(void* command) {
  Stream* t = (Stream*)command;
  if (t->node != kNoNode) t->backend->close(t->node);
  SysCloseData(t->file);
  FreeRing(&t->ring);
}

ReportJson SettingsJson(void* command) {
  Stream* t = (Stream*)command;
  std::lock_guard<std::mutex> held(t->ring.lock);
  return StreamSettingsJson(*t);
}

ReportJson SummaryJson(void* command, CommandRun*) {
  Stream* t = (Stream*)command;
  std::lock_guard<std::mutex> held(t->ring.lock);
  return StreamSummaryJson(*t);
}

const CommandSteps kStreamSteps = {nullptr,   Open,  Head,         Run,         Conclude,
                                   Documents, Close, SettingsJson, SummaryJson, nullptr};

}  // namespace

const WaitTally& CardWaits(const Stream& t) {
  return t.settings.record ? t.ring.filler_waits : t.ring.emptier_waits;
}

const WaitTally& DiskWaits(const Stream& t) {
  return t.settings.record ? t.ring.emptier_waits : t.ring.filler_waits;
}

uint64_t Passes(const Stream& t) { return t.pass_bytes > 0 ? t.bytes / t.pass_bytes : 0; }

double StreamSeconds(const Stream& t, int64_t ticks) { return (double)ticks / (double)t.frequency; }

double ElapsedSeconds(const Stream& t) {
  if (t.ring.origin == 0) return 0;
  return StreamSeconds(t, (t.ended != 0 ? t.ended : SysCounter()) - t.ring.origin);
}

int RunStream(const StreamSettings& settings, const Backend& backend) {
  std::unique_ptr<Stream> t(new Stream());
  t->settings = settings;
  const StreamSettings& s = t->settings;
  CommandRun run;
  run.backend = &backend;
  run.settings = &s;
  run.command_name = s.record ? "record" : "replay";
  run.documents_on_standard_output = s.json == "-" || s.junit == "-" || s.plot == "-";
  t->run = &run;
  ObservedSeries series;
  series.node = s.node;
  series.direction = s.record ? "read" : "write";
  DeclareSeries(&run.observer, {series});
  return RunCommand(kStreamSteps, t.get(), &run);
}
