#include "tools/kdma_rw/rounds.h"

#include <cstring>

#include "core/throughput.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "sys/sys.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/presentation.h"
#include "tools/kdma_rw/round_report.h"

namespace {

// The rounds as they stand, for the report a stuck request leaves to the
// guard. The requesting thread is inside the driver then, and wrote all of
// it before the request began.
struct RoundsInProgress {
  const Console* console = nullptr;
  int32_t r = 0;
  int32_t n = 0;
  const RoundResult* result = nullptr;
  const RoundStats* stats = nullptr;
  ThroughputClock* clock = nullptr;
  const RunGuard* guard = nullptr;
};

void ReportStuckRound(void* context) {
  const auto* rounds = (const RoundsInProgress*)context;
  const Console& console = *rounds->console;
  RoundResult failed = *rounds->result;
  failed.ok = false;
  RoundStats stats = *rounds->stats;
  stats.total_bytes += failed.bytes;
  stats.failed++;
  ReportRound(console, rounds->clock, rounds->r, rounds->n, failed, stats);
  if (rounds->guard->interrupted.load())
    ErrorPrint(console, kMsgInterrupted, stats.passed + stats.failed, rounds->n);
  ReportEnd(console, *rounds->clock, rounds->n, stats);
  // The process ends without flushing.
  FlushStatus(console);
  fflush(stdout);
  fflush(stderr);
}

void OnTimeout(void* context, const RequestWatch& watch, int32_t timeout_ms) {
  const auto* rounds = (const RoundsInProgress*)context;
  ErrorPrint(*rounds->console, watch.writes ? kMsgWriteTimeout : kMsgReadTimeout, watch.node_path,
             timeout_ms);
}

void OnStuck(void* context, const RequestWatch& watch) {
  const auto* rounds = (const RoundsInProgress*)context;
  ErrorPrint(*rounds->console, watch.writes ? kMsgWriteStuck : kMsgReadStuck, watch.node_path);
}

// A stuck request's report is out, or a second interrupt came: the
// process ends without waiting for anything.
void EndProcess(void*) { SysEndProcess(1); }

// What the run printed so far reaches the log now, should a second
// interrupt end the process before the run's report.
void OnInterrupt(void* context) {
  const auto* rounds = (const RoundsInProgress*)context;
  FlushStatus(*rounds->console);
  fflush(stdout);
}

}  // namespace

void PrintErrorNotes(const Console& console, const Backend& backend, uint32_t error) {
  PrintErrorMeaning(console, error);
  if (!console.verbose || !backend.error_name) return;
  const char* name = backend.error_name();
  if (name) ErrorPrint(console, kMsgSystemError, name);
}

namespace {

// A read round's lines of each request, as the request loop answers it.
struct ReadRoundLines {
  const Console* console;
  const RoundTarget* target;
  const RunOptions* options;
  bool single_round;
  RoundResult* result;
};

void SeeRead(void* context, const RequestSeen& request, const TransferResult& so_far) {
  const auto* lines = (const ReadRoundLines*)context;
  const Console& console = *lines->console;
  const char* node_path = lines->target->node_path;
  // The round as it stands, for the report of a request that stays in the
  // driver after this one.
  lines->result->bytes = so_far.bytes;
  if (!request.done) {
    ErrorPrint(console, kMsgReadFailed, node_path, (unsigned long)request.error);
    PrintErrorNotes(console, *lines->target->backend, request.error);
    lines->result->ok = false;
    return;
  }
  if (request.reported == 0) {
    if (!lines->options->eop_flush)
      ErrorPrint(console, kMsgZeroLengthRead, node_path);
    else if (lines->single_round)
      Print(console, kMsgZeroLengthNote);
    return;
  }
  uint32_t got = request.reported;
  if (got > request.asked) {
    // The driver claims more than the request could hold: nothing past
    // the request is ours to read, and the round cannot be trusted.
    ErrorPrint(console, kMsgReadOverReported, node_path, (unsigned long)got, request.asked);
    got = request.asked;
    lines->result->ok = false;
  }
  if (lines->single_round)
    Print(console, kMsgReceived, (unsigned)got, so_far.bytes,
          lines->options->length - so_far.bytes);
}

TransferLoop LoopOf(const RoundTarget& target) {
  TransferLoop loop;
  loop.backend = target.backend;
  loop.node = target.node;
  loop.watch = target.watch;
  return loop;
}

}  // namespace

bool ReadRound(const Console& console, const RoundTarget& target, const RunOptions& options,
               bool single_round, RoundResult* result) {
  const uint32_t length = options.length;
  uint8_t* buffer = options.data;
  memset(buffer, 0, length);

  result->bytes = 0;
  ReadRoundLines lines = {&console, &target, &options, single_round, result};
  TransferLoop loop = LoopOf(target);
  loop.eop = options.eop_flush != 0;
  loop.seen = SeeRead;
  loop.context = &lines;
  // A round that moved all at once has no line of its own past a single
  // round's, and its bytes are the round's below.
  loop.seen_whole = single_round;
  TransferResult transfer;
  ReadTransfer(loop, buffer, length, &transfer);
  // The run is stopping: a round not begun is not run; one begun ends
  // short.
  if (transfer.stopped && transfer.requests == 0) return false;
  const uint32_t received = transfer.bytes;
  // A request the guard took over ends the run: nothing more is asked,
  // and one that timed out fails its round whatever came of it.
  if (transfer.taken && TimedOut(target.watch)) result->ok = false;

  if (received < length) {
    if (options.eop_flush) {
      if (single_round) Print(console, kMsgEopNote, received, length);
    } else {
      ErrorPrint(console, kMsgUnderflow, received, length);
      result->ok = false;
    }
  }

  if (single_round && !PresentReceivedData(console, target.data_out, options.binary != 0,
                                           options.address, buffer, received))
    result->ok = false;

  if (options.verify) {
    PatternMismatch first = {0, 0, 0};
    uint64_t mismatches = VerifyLoopbackPattern(console, buffer, received, single_round, &first);
    result->mismatches = (int64_t)mismatches;
    if (mismatches > 0) {
      result->ok = false;
      result->first = first;
      result->begun_elsewhere = PatternBegunElsewhere(buffer, received, 0, &result->begun_at);
    }
  }
  result->bytes = received;
  return true;
}

bool WriteRound(const Console& console, const RoundTarget& target, const RunOptions& options,
                bool single_round, RoundResult* result) {
  const uint32_t length = options.length;
  VerbosePrint(console, kMsgWritingToDevice);

  TransferLoop loop = LoopOf(target);
  loop.continue_short = kRwContinuesShortWrite;
  RequestSeen request;
  loop.seen = [](void* context, const RequestSeen& seen, const TransferResult&) {
    *(RequestSeen*)context = seen;
  };
  loop.context = &request;
  TransferResult transfer;
  WriteTransfer(loop, options.data, length, &transfer);
  if (transfer.stopped && transfer.requests == 0) return false;
  if (transfer.taken && TimedOut(target.watch)) result->ok = false;
  uint32_t written = request.reported;
  if (!request.done && transfer.requests > 0) {
    ErrorPrint(console, kMsgWriteFailed, target.node_path, (unsigned long)request.error);
    PrintErrorNotes(console, *target.backend, request.error);
    result->ok = false;
  }
  if (written > length) {
    // A driver cannot have taken more than it was given: the figure is not
    // believed, and no byte past the buffer is shown.
    ErrorPrint(console, kMsgWriteOverReported, target.node_path, (unsigned long)written, length);
    written = length;
    result->ok = false;
  } else if (written != length) {
    ErrorPrint(console, kMsgShortWrite, (unsigned long)written, length);
    result->ok = false;
  }

  if (single_round) {
    if (options.verbose) {
      DataDestination screen;
      DumpBytes(console, &screen, options.address, options.data, written);
    }
    Print(console, kMsgWritten, (unsigned long)written);
  }
  result->bytes = written;
  return true;
}

uint64_t VerifyLoopbackPattern(const Console& console, const uint8_t* bytes, uint32_t count,
                               bool single_round, PatternMismatch* first) {
  uint64_t mismatches = CountPatternMismatches(bytes, count, first);
  if (mismatches == 0) {
    if (single_round) Print(console, kMsgVerifyPass, count);
  } else {
    Print(console, kMsgVerifyFail, (unsigned long long)mismatches,
          (unsigned long long)first->offset, first->expected, first->received);
  }
  return mismatches;
}

RoundsOutcome RunRounds(const Console& console, const RoundTarget& target,
                        const RunOptions& options, ThroughputClock* clock) {
  const int32_t rounds = options.repeat;
  const bool single_round = rounds == 1;
  RoundStats stats;
  RoundsInProgress progress;
  progress.console = &console;
  progress.n = rounds;
  progress.stats = &stats;
  progress.clock = clock;

  RunGuard guard;
  progress.guard = &guard;
  GuardEvents events;
  events.on_timeout = OnTimeout;
  events.on_stuck = OnStuck;
  events.report = ReportStuckRound;
  events.on_interrupt = OnInterrupt;
  events.end_process = EndProcess;
  events.context = &progress;
  StartGuard(&guard, options.timeout_ms, events);
  RequestWatch watch;
  WatchThisThread(&guard, &watch, *target.backend, options.direction == kDirectionWrite,
                  target.node_path);
  RoundTarget watched = target;
  watched.watch = &watch;

  StartClock(clock);
  // A request for progress (kill -USR1) is answered after the round it
  // came in (one before the rounds, after the first), with the progress
  // line.
  const std::atomic<uint32_t>* progress_requests = SysProgressRequests();
  uint32_t progress_answered = 0;
  // A standard output that can no longer be written ends the rounds as an
  // interrupt does (a reader such as head that has what it wanted), and
  // the end of the run's report goes where it is still read.
  bool output_lost = false;
  // Told once: every later round of such a card fails the same way.
  bool told_begun_elsewhere = false;
  // A counter wider than the round count, so that the largest count ends
  // the loop like any other.
  for (int64_t r = 1; r <= rounds && !StopRequested(&guard); r++) {
    RoundResult result;
    progress.r = (int32_t)r;
    progress.result = &result;
    bool ran = options.direction == kDirectionWrite
                   ? WriteRound(console, watched, options, single_round, &result)
                   : ReadRound(console, watched, options, single_round, &result);
    if (!ran) break;
    stats.total_bytes += result.bytes;
    if (result.ok)
      stats.passed++;
    else
      stats.failed++;
    bool reported = ReportRound(console, clock, (int32_t)r, rounds, result, stats);
    if (result.begun_elsewhere && !told_begun_elsewhere) {
      ErrorPrint(console, kMsgPatternBegunElsewhere, result.begun_at);
      told_begun_elsewhere = true;
    }
    uint32_t asked = progress_requests->load(std::memory_order_relaxed);
    if (asked != progress_answered) {
      progress_answered = asked;
      if (!single_round)
        reported = ReportProgress(console, clock, (int32_t)r, rounds, stats) && reported;
    }
    if (!reported) {
      output_lost = true;
      break;
    }
  }
  RoundsOutcome outcome;
  outcome.failed = stats.failed;
  outcome.interrupted = guard.interrupted.load() || output_lost;
  if (outcome.interrupted)
    ErrorPrint(console, kMsgInterrupted, stats.passed + stats.failed, rounds);
  Console ending = console;
  if (output_lost) ending.status = stderr;
  ReportEnd(ending, *clock, rounds, stats);
  UnwatchThisThread(&guard, &watch);
  StopGuard(&guard);
  return outcome;
}
