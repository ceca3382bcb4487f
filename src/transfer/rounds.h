// The transfer rounds: N complete reads or writes of the run's length on
// the opened node, with the buffer prepared beforehand.
#ifndef KDMA_TRANSFER_ROUNDS_H
#define KDMA_TRANSFER_ROUNDS_H

#include <cstdint>

#include "../platform/win32.h"
#include "verify.h"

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

// Runs rounds 1 to `rounds` (at least 1) with their reporting; returns the
// number of failed rounds.
int32_t RunRounds(HANDLE handle, int32_t rounds);

// One round each. In single-round mode they print their detail lines and
// present the data.
void ReadRound(HANDLE handle, bool single_round, RoundResult* result);
void WriteRound(HANDLE handle, bool single_round, RoundResult* result);

#endif
