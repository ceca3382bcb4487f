// The transfer rounds: N complete reads or writes of the run's length on
// the opened node, with the buffer prepared beforehand.
#ifndef KDMA_TRANSFER_ROUNDS_H
#define KDMA_TRANSFER_ROUNDS_H

#include <cstdint>

#include "output/presentation.h"
#include "platform/win32.h"
#include "transfer/run_options.h"
#include "transfer/verify.h"

struct ThroughputClock;

struct RoundResult {
  bool ok = true;
  uint32_t bytes = 0;       // received, or reported written
  int64_t mismatches = -1;  // -1: not verified
  PatternMismatch first = {0, 0, 0};
};

struct RoundStats {
  int32_t passed = 0;
  int32_t failed = 0;
  uint64_t total_bytes = 0;  // every round's bytes, passed or failed
};

// The opened node the rounds run on (its path names it in messages), and
// where a single read's data goes.
struct RoundTarget {
  HANDLE handle;
  const char* node_path;
  DataDestination* data_out;
};

// Runs rounds 1 to options.repeat (at least 1) with their reporting on
// `clock` (its frequency already read); returns the number of failed
// rounds.
int32_t RunRounds(const RoundTarget& target, const RunOptions& options, ThroughputClock* clock);

// One round each. In single-round mode they print their detail lines and
// present the data.
void ReadRound(const RoundTarget& target, const RunOptions& options, bool single_round,
               RoundResult* result);
void WriteRound(const RoundTarget& target, const RunOptions& options, bool single_round,
                RoundResult* result);

#endif
