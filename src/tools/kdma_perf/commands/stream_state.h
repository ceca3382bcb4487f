// What a stream (stream.h) holds from its start to its release, shared by
// its threads (stream.cpp) and its reports (stream_report.cpp).
#ifndef KDMA_PERF_COMMANDS_STREAM_STATE_H
#define KDMA_PERF_COMMANDS_STREAM_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/driver_contract.h"
#include "core/transfer.h"
#include "core/verify.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/result_files.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/stream.h"
#include "tools/kdma_perf/commands/stream_ring.h"

// One side's figures: the card's requests or the file's calls.
struct StreamSide {
  uint64_t bytes = 0;
  uint64_t chunks = 0;
  int64_t busy = 0;  // ticks in its requests or calls, on its own clock
  int64_t frequency = 1;
  uint64_t failed = 0;
  std::string failure;  // the first failure's line, without "Error: "
};

// One interval line: the seconds since the stream started and since the
// last line, each side's MB/s and the time it waited for the other in
// the interval, and the stream's bytes so far (a recording's on disk, a
// replay's on the card).
struct StreamRow {
  double elapsed_seconds = 0;
  double seconds = 0;
  double card_mb_per_s = 0;
  double disk_mb_per_s = 0;
  double card_waited_seconds = 0;
  double disk_waited_seconds = 0;
  uint64_t bytes = 0;
};

// Where the current interval began.
struct StreamMark {
  int64_t at = 0;
  uint64_t card_bytes = 0;
  uint64_t disk_bytes = 0;
  int64_t card_waited = 0;
  int64_t disk_waited = 0;
};

struct Stream {
  StreamSettings settings;
  CommandRun* run = nullptr;
  const Backend* backend = nullptr;
  char node_path[kMaxDevicePath] = "";
  NodeHandle node = kNoNode;
  SysDataFile* file = nullptr;
  RequestWatch watch;     // the card's thread's
  int64_t frequency = 1;  // of SysCounter, the stream's clock
  // Everything below is under ring.lock.
  StreamRing ring;
  ThreadToken card_thread = 0;  // once watched; 0: none
  bool in_request = false;      // the card's thread is in the driver
  uint64_t chunk_index = 0;     // the card's chunk in progress or the last, from 1
  uint32_t asked = 0;           // its size
  bool card_done = false;
  StreamSide card, disk;
  // A recording: the bytes in the file, every chunk whole; a replay: the
  // bytes sent to the card whole.
  uint64_t bytes = 0;
  uint64_t pass_bytes = 0;  // a replay's file size, once it was read to its end
  bool disk_failed = false;
  std::string short_end;  // how the card's stream ended short of what was asked
  int64_t ended = 0;      // SysCounter() when both sides stopped (0: not yet)
  // --verify: bytes off the pattern, the chunks they are in, the first.
  uint64_t mismatches = 0;
  uint64_t mismatched_chunks = 0;
  bool has_mismatch = false;
  uint64_t mismatch_chunk = 0;
  PatternMismatch first_mismatch = {0, 0, 0};
  // Interval lines.
  int64_t interval_ticks = 0;
  StreamMark mark;
  bool keep_intervals = false;
  std::vector<StreamRow> intervals;  // bounded: neighbours merge past kKeptIntervals
  uint64_t interval_span = 1;
};

// The card's waits and the disk's: a recording's card waits for a free
// buffer and its disk for data; a replay's card waits for data.
const WaitTally& CardWaits(const Stream& t);
const WaitTally& DiskWaits(const Stream& t);

// A replay's complete passes through the file on the card.
uint64_t Passes(const Stream& t);

// Seconds since the stream started, of the system's counter.
double StreamSeconds(const Stream& t, int64_t ticks);
// The stream's elapsed time: to its end, or to now while it runs.
double ElapsedSeconds(const Stream& t);

// A failed transfer of the card's chunk in progress, counted and said (one
// over the time limit is said by the line that the run stopped).
void CardFailed(Stream* t, const TransferResult& result, uint32_t asked);

// ---- Reports (stream_report.cpp), under ring.lock ----------------------------

// The line head and the line of an interval, on the run's human stream.
void PrintStreamHead(const Stream& t);
void PrintStreamInterval(const Stream& t, const StreamRow& row);
// The row from the mark to `now`; the mark moved there.
StreamRow NextRow(Stream* t, int64_t now);
// A row kept for the documents.
void KeepRow(Stream* t, const StreamRow& row);
// The interval to the log and the metrics.
void ObserveRow(Stream* t, const StreamRow& row, bool last);
// A failure line to the log.
void ObserveFailure(Stream* t, const std::string& text);
// The lines after the run; its status.
int PrintConclusion(Stream* t, bool stuck);
std::vector<ResultDocument> StreamDocuments(Stream* t);
ReportJson StreamSettingsJson(const Stream& t);
ReportJson StreamSummaryJson(const Stream& t);

#endif
