/*
 * Moves the run's buffer through the device handle once per round and judges each round. RunRounds
 * starts the clock, gives every round a new RoundResult, adds its bytes to the totals and reports
 * it, then reports the end. All rounds share the buffer in g_options.data, which must already hold
 * g_options.length bytes.
 */
#include "rounds.h"

#include <cstring>

#include "../cli/run_options.h"
#include "../device/discovery.h"
#include "../output/console.h"
#include "../output/presentation.h"
#include "throughput.h"

void ReadRound(HANDLE handle, bool single_round, RoundResult* result) {
  const uint32_t length = g_options.length;
  uint8_t* buffer = g_options.data;
  // Bytes of an earlier round must not remain where this one receives nothing.
  memset(buffer, 0, length);

  uint32_t received = 0;
  uint32_t remaining = length;
  DWORD got = 0;
  // The device may answer in pieces: with a length of 4096 and a first answer of 1024, the second
  // call asks for 3072 bytes at offset 1024.
  while (remaining > 0) {
    if (!ReadFile(handle, buffer + received, remaining, &got, nullptr)) {
      ErrorPrint("ReadFile from device %s failed with Win32 error code: %lu\n", g_node_path,
                 (unsigned long)GetLastError());
      result->ok = false;
      break;
    }
    // An empty answer leaves `remaining` as it was, so going on could loop without end.
    if (got == 0) {
      if (!g_options.eop_flush)
        ErrorPrint("Warning: zero-length read from %s\n", g_node_path);
      else if (single_round)
        Print("NOTE: zero-length read, EOP terminated transfer.\n");
      break;
    }
    if (got > remaining) {
      // The driver claims more than the request could hold: nothing past
      // the request is ours to read, and the round cannot be trusted.
      ErrorPrint("Warning: ReadFile from device %s reported %lu bytes for a request of %u\n",
                 g_node_path, (unsigned long)got, remaining);
      // Without this the unsigned subtraction below would wrap: 100 - 120 gives 4294967276, and
      // the next read would run past the buffer.
      got = remaining;
      result->ok = false;
    }
    remaining -= got;
    received += got;
    if (single_round)
      Print("[KDMA] 0x%08x bytes received, total 0x%08x bytes received, still 0x%08x bytes left.\n",
            (unsigned)got, received, remaining);
  }

  if (received < length) {
    if (g_options.eop_flush) {
      if (single_round)
        Print("NOTE: EOP flush -- received %u of %u bytes (underflow OK).\n", received, length);
    } else {
      ErrorPrint("Warning: underflow -- received %u of %u bytes.\n", received, length);
      result->ok = false;
    }
  }

  // Also reached after a failed read: what arrived before the failure is still shown, verified and
  // counted.
  if (single_round && !PresentReceivedData(received)) result->ok = false;

  if (g_options.verify) {
    PatternMismatch first = {0, 0, 0};
    uint64_t mismatches = VerifyLoopbackPattern(buffer, received, single_round, &first);
    // Stored even when 0, which tells a verified round from the -1 of an unverified one.
    result->mismatches = (int64_t)mismatches;
    if (mismatches > 0) {
      result->ok = false;
      result->first = first;
    }
  }
  result->bytes = received;
}

void WriteRound(HANDLE handle, bool single_round, RoundResult* result) {
  const uint32_t length = g_options.length;
  VerbosePrint("writing to device...\n");

  DWORD written = 0;
  if (!WriteFile(handle, g_options.data, length, &written, nullptr)) {
    ErrorPrint("WriteFile to device %s failed with Win32 error code: %lu\n", g_node_path,
               (unsigned long)GetLastError());
    result->ok = false;
  }
  if (written > length) {
    // A driver cannot have taken more than it was given: the figure is not
    // believed, and no byte past the buffer is shown.
    ErrorPrint("Warning: WriteFile to device %s reported %lu bytes written of %u\n", g_node_path,
               (unsigned long)written, length);
    written = length;
    result->ok = false;
  } else if (written != length) {
    ErrorPrint("Warning: short write %lu of %u bytes\n", (unsigned long)written, length);
    result->ok = false;
  }

  if (single_round) {
    if (g_options.verbose) DumpBytes(g_options.address, g_options.data, written);
    Print("%lu bytes written\n", (unsigned long)written);
  }
  result->bytes = written;
}

int32_t RunRounds(HANDLE handle, int32_t rounds) {
  // The loop below ends only when r equals `rounds`, and r starts at 1, so a count of 0 or less
  // would not be met.
  if (rounds < 1) rounds = 1;
  const bool single_round = rounds == 1;
  RoundStats stats;

  StartClock();
  // r runs to `rounds` inclusive and stops there, so the largest count
  // cannot overflow it.
  for (int32_t r = 1;; r++) {
    RoundResult result;
    if (g_options.direction == kDirectionWrite)
      WriteRound(handle, single_round, &result);
    else
      ReadRound(handle, single_round, &result);
    stats.total_bytes += result.bytes;
    if (result.ok)
      stats.passed++;
    else
      stats.failed++;
    ReportRound(r, rounds, result, stats);
    if (r == rounds) break;
  }
  ReportEnd(rounds, stats);
  return stats.failed;
}
