// The transfer rounds: N complete reads or writes of the run's length on
// the opened node, with the buffer prepared beforehand.
#ifndef KDMA_TRANSFER_ROUNDS_H
#define KDMA_TRANSFER_ROUNDS_H

#include <cstdint>

#include "core/backend.h"
#include "core/verify.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/presentation.h"
#include "tools/kdma_rw/run_options.h"

struct ThroughputClock;

struct RoundResult {
  bool ok = true;
  uint32_t bytes = 0;       // received, or reported written
  int64_t mismatches = -1;  // -1: not verified
  PatternMismatch first = {0, 0, 0};
  // The mismatching bytes are the pattern begun at begun_at, not at 0.
  bool begun_elsewhere = false;
  uint8_t begun_at = 0;
};

struct RoundStats {
  int32_t passed = 0;
  int32_t failed = 0;
  uint64_t total_bytes = 0;  // every round's bytes, passed or failed
};

struct RequestWatch;

// The opened node the rounds run on, through its backend (its path names it
// in messages), where a single read's data goes, and the watch over its
// requests (none: not watched).
struct RoundTarget {
  const Backend* backend = nullptr;
  NodeHandle node = kNoNode;
  const char* node_path = "";
  DataDestination* data_out = nullptr;
  RequestWatch* watch = nullptr;
};

// After a line with the backend's error number `error`: its meaning
// (PrintErrorMeaning), then with -v the system's own name of the failure,
// where the backend has one.
void PrintErrorNotes(const Console& console, const Backend& backend, uint32_t error);

struct RoundsOutcome {
  int32_t failed = 0;        // rounds that failed
  bool interrupted = false;  // the run was interrupted
};

// Runs rounds 1 to options.repeat (at least 1) with their reporting on
// `clock` (its frequency already read), each request under the limit of
// options.timeout_ms and the run under its interruption: a request that
// times out or is interrupted fails its round and no further round
// starts. A round the stop came before, with no request made, is not run.
RoundsOutcome RunRounds(const Console& console, const RoundTarget& target,
                        const RunOptions& options, ThroughputClock* clock);

// One round each. In single-round mode they print their detail lines and
// present the data. False when the run stopped before the round's first
// request: nothing was done, and nothing printed.
bool ReadRound(const Console& console, const RoundTarget& target, const RunOptions& options,
               bool single_round, RoundResult* result);
bool WriteRound(const Console& console, const RoundTarget& target, const RunOptions& options,
                bool single_round, RoundResult* result);

// The loopback check with its verdict: the PASS line in single-round mode
// only, the FAIL line always. Returns the mismatch count.
uint64_t VerifyLoopbackPattern(const Console& console, const uint8_t* bytes, uint32_t count,
                               bool single_round, PatternMismatch* first);

#endif
