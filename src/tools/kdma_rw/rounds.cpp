#include "tools/kdma_rw/rounds.h"

#include <cstring>

#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/presentation.h"
#include "core/throughput.h"
#include "core/watchdog.h"

namespace {

// The rounds as they stand, for the report a stuck request leaves to the
// guard. The requesting thread is inside the driver then, and wrote all of
// it before the request began.
struct RoundsInProgress {
  int32_t r = 0;
  int32_t n = 0;
  const RoundResult* result = nullptr;
  const RoundStats* stats = nullptr;
  ThroughputClock* clock = nullptr;
  const RunGuard* guard = nullptr;
};

void ReportStuckRound(void* context) {
  const auto* rounds = (const RoundsInProgress*)context;
  RoundResult failed = *rounds->result;
  failed.ok = false;
  RoundStats stats = *rounds->stats;
  stats.total_bytes += failed.bytes;
  stats.failed++;
  ReportRound(rounds->clock, rounds->r, rounds->n, failed, stats);
  if (rounds->guard->interrupted.load())
    ErrorPrint(kMsgInterrupted, stats.passed + stats.failed, rounds->n);
  ReportEnd(*rounds->clock, rounds->n, stats);
}

}  // namespace

void ReadRound(const RoundTarget& target, const RunOptions& options, bool single_round,
               RoundResult* result) {
  const uint32_t length = options.length;
  uint8_t* buffer = options.data;
  memset(buffer, 0, length);

  uint32_t received = 0;
  uint32_t remaining = length;
  DWORD got = 0;
  while (remaining > 0) {
    result->bytes = received;
    BeginRequest(target.watch);
    BOOL done = ReadFile(target.handle, buffer + received, remaining, &got, nullptr);
    DWORD error = GetLastError();
    // A request the guard took over ends the run: nothing more is asked,
    // and one that timed out fails its round whatever came of it.
    bool taken = EndRequest(target.watch);
    if (taken && TimedOut(target.watch)) result->ok = false;
    if (!done) {
      ErrorPrint(kMsgReadFailed, target.node_path, (unsigned long)error);
      result->ok = false;
      break;
    }
    if (got == 0) {
      if (!options.eop_flush)
        ErrorPrint(kMsgZeroLengthRead, target.node_path);
      else if (single_round)
        Print(kMsgZeroLengthNote);
      break;
    }
    if (got > remaining) {
      // The driver claims more than the request could hold: nothing past
      // the request is ours to read, and the round cannot be trusted.
      ErrorPrint(kMsgReadOverReported, target.node_path, (unsigned long)got, remaining);
      got = remaining;
      result->ok = false;
    }
    remaining -= got;
    received += got;
    if (single_round) Print(kMsgReceived, (unsigned)got, received, remaining);
  }

  if (received < length) {
    if (options.eop_flush) {
      if (single_round) Print(kMsgEopNote, received, length);
    } else {
      ErrorPrint(kMsgUnderflow, received, length);
      result->ok = false;
    }
  }

  if (single_round &&
      !PresentReceivedData(target.data_out, options.binary != 0, options.address, buffer, received))
    result->ok = false;

  if (options.verify) {
    PatternMismatch first = {0, 0, 0};
    uint64_t mismatches = VerifyLoopbackPattern(buffer, received, single_round, &first);
    result->mismatches = (int64_t)mismatches;
    if (mismatches > 0) {
      result->ok = false;
      result->first = first;
    }
  }
  result->bytes = received;
}

void WriteRound(const RoundTarget& target, const RunOptions& options, bool single_round,
                RoundResult* result) {
  const uint32_t length = options.length;
  VerbosePrint(kMsgWritingToDevice);

  DWORD written = 0;
  BeginRequest(target.watch);
  BOOL done = WriteFile(target.handle, options.data, length, &written, nullptr);
  DWORD error = GetLastError();
  if (EndRequest(target.watch) && TimedOut(target.watch)) result->ok = false;
  if (!done) {
    ErrorPrint(kMsgWriteFailed, target.node_path, (unsigned long)error);
    result->ok = false;
  }
  if (written > length) {
    // A driver cannot have taken more than it was given: the figure is not
    // believed, and no byte past the buffer is shown.
    ErrorPrint(kMsgWriteOverReported, target.node_path, (unsigned long)written, length);
    written = length;
    result->ok = false;
  } else if (written != length) {
    ErrorPrint(kMsgShortWrite, (unsigned long)written, length);
    result->ok = false;
  }

  if (single_round) {
    if (options.verbose) {
      DataDestination console;
      DumpBytes(&console, options.address, options.data, written);
    }
    Print(kMsgWritten, (unsigned long)written);
  }
  result->bytes = written;
}

RoundsOutcome RunRounds(const RoundTarget& target, const RunOptions& options,
                        ThroughputClock* clock) {
  const int32_t rounds = options.repeat;
  const bool single_round = rounds == 1;
  RoundStats stats;
  RoundsInProgress progress;
  progress.n = rounds;
  progress.stats = &stats;
  progress.clock = clock;

  RunGuard guard;
  progress.guard = &guard;
  StartGuard(&guard, options.timeout_ms, ReportStuckRound, &progress);
  RequestWatch watch;
  WatchThisThread(&guard, &watch, options.direction == kDirectionWrite, target.node_path);
  RoundTarget watched = target;
  watched.watch = &watch;

  StartClock(clock);
  // A counter wider than the round count, so that the largest count ends
  // the loop like any other.
  for (int64_t r = 1; r <= rounds && !StopRequested(&guard); r++) {
    RoundResult result;
    progress.r = (int32_t)r;
    progress.result = &result;
    if (options.direction == kDirectionWrite)
      WriteRound(watched, options, single_round, &result);
    else
      ReadRound(watched, options, single_round, &result);
    stats.total_bytes += result.bytes;
    if (result.ok)
      stats.passed++;
    else
      stats.failed++;
    ReportRound(clock, (int32_t)r, rounds, result, stats);
  }
  RoundsOutcome outcome;
  outcome.failed = stats.failed;
  outcome.interrupted = guard.interrupted.load();
  if (outcome.interrupted) ErrorPrint(kMsgInterrupted, stats.passed + stats.failed, rounds);
  ReportEnd(*clock, rounds, stats);
  UnwatchThisThread(&guard, &watch);
  StopGuard(&guard);
  return outcome;
}
