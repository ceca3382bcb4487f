// kdma_perf memtest's parts: the record a test fills, its options, its
// passes and its reports. The command's entry and its steps in the
// skeleton are commands/memtest.cpp.
#ifndef KDMA_PERF_COMMANDS_MEMTEST_MEMTEST_H
#define KDMA_PERF_COMMANDS_MEMTEST_MEMTEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/driver_contract.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/result_files.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/common_settings.h"
#include "tools/kdma_perf/patterns.h"

// There is no size query in the driver contract: without --size, the
// region is the smallest memory node's size, control's 64 KiB.
constexpr uint64_t kMemtestDefaultSize = 64ull << 10;
// A fixed seed: a run is the same every time unless --seed says otherwise.
constexpr uint64_t kMemtestDefaultSeed = 0x6b646d61;

struct MemtestSettings : CommonSettings {
  std::string node;
  uint64_t offset = 0;
  uint64_t size = kMemtestDefaultSize;
  std::string patterns_text = "all";
  std::vector<PatternKind> patterns;
  uint32_t passes = 1;  // 0: pass after pass until --time or an interrupt
  double seconds = 0;   // with passes 0, above 0: for this long
  uint64_t seed = kMemtestDefaultSeed;
  uint32_t show = 8;
  uint64_t max_errors = 0;  // 0: no limit
  uint32_t iodepth = 1;     // requests in flight at once, the region in as many pieces
};

struct PassMismatch {
  uint32_t pass;
  ByteMismatch byte;
};

struct PatternResult {
  PatternKind kind = kPatternWalkingOnes;
  bool reached = false;  // a pass of it started
  bool done = false;     // every pass ran
  uint32_t passes = 0;   // passes run to their end
  uint64_t mismatches = 0;
  uint64_t failed_requests = 0;
  std::vector<PassMismatch> first;
  std::string first_request_failure;  // the first failed request's text
  double seconds = 0;                 // of the passes run to their end
  // At a depth above 1: requests in flight that the test's end cancelled
  // (left out, as a request an interrupt cuts short), and those the
  // driver did not give back once cancelled.
  uint64_t cancelled = 0;
  uint64_t stuck = 0;
};

// A piece of the region with its own request in flight (depths above 1):
// where it starts in the region, its bytes, and how its transfer went.
struct QueuedPiece {
  uint64_t at = 0;
  uint32_t size = 0;
  TransferResult result;
  bool made = false;       // its first request was submitted
  bool cancelled = false;  // the test's end cancelled it
  bool waiting = false;    // in flight
};

// Why the test ended before its last pass, besides the guard's reasons.
enum MemtestEnd {
  kMemtestRanOn,
  kMemtestEndMaxErrors,   // --max-errors mismatching bytes found
  kMemtestEndPastEnd,     // a write ended short: the node ends inside the region
  kMemtestEndTimeUp,      // --time was up before every pattern had a pass
  kMemtestEndDeviceGone,  // a request failed with an error that says the device is gone
};

struct Memtest {
  MemtestSettings settings;
  CommandRun* run = nullptr;
  const Backend* backend = nullptr;  // from the run, when it opens the node
  char node_path[kMaxDevicePath] = "";
  NodeHandle handle = kNoNode;
  uint8_t* expected = nullptr;
  uint8_t* got = nullptr;
  int64_t frequency = 1;
  RequestWatch watch;
  // Above depth 1: the node's queue and its requests' watch.
  uint32_t depth = 1;
  QueueHandle queue = kNoQueue;
  QueueWatch queue_watch;
  std::vector<PatternResult> results;  // one per pattern, in the settings' order
  // Where the test is: written before each request, for the report of a
  // request stuck in the driver.
  size_t at_pattern = 0;
  uint32_t at_pass = 0;
  const char* request = "write";  // of the pass in progress, the one made last
  // Above depth 1: the piece whose request the report of a stuck one
  // names, offset on the node and bytes.
  uint64_t stuck_at = 0;
  uint32_t stuck_size = 0;
  uint64_t pass_bytes = 0;  // moved by the pass in progress, both ways
  // Of the passes before it, for the metrics.
  uint64_t bytes = 0;
  uint64_t requests = 0;  // that moved their bytes
  uint64_t pass_requests = 0;
  double rate = 0;  // bytes a second of the last pass run to its end
  MemtestEnd end = kMemtestRanOn;
  uint64_t node_end = 0;        // with kMemtestEndPastEnd
  uint32_t gone_error = 0;      // with kMemtestEndDeviceGone
  uint64_t failures_shown = 0;  // failed requests' lines printed
  uint64_t failures_unshown = 0;
  bool stuck = false;
};

// Passes until --time or an interrupt: either is the end planned.
inline bool Endless(const MemtestSettings& s) { return s.passes == 0; }

// Whether the passes run several requests in flight.
inline bool Queued(const Memtest& t) { return t.queue != kNoQueue; }

// ---- Options (memtest_options.cpp) ---------------------------------------------

// The command line into *settings: kPerfGoOn, or the status to end with
// (a usage error said, or the help printed).
int ParseMemtest(int argc, char** argv, MemtestSettings* settings);

// ---- The passes (memtest_passes.cpp) ---------------------------------------------

// The node opened and the buffers allocated; false with the cause.
bool OpenMemtest(Memtest* t, CommandRun* run, std::string* cause);
// Every pass of every pattern, in turn, on the calling thread.
void RunTest(Memtest* t);
void CloseMemtest(Memtest* t);
// The region in pieces, one per request in flight.
std::vector<QueuedPiece> PiecesOf(uint32_t size, uint32_t depth);
// One way of a pass (`write`: from t->expected, else into t->got) with
// every piece's request in flight; a short one goes on with its rest.
// False when the run is ending: the requests in flight were cancelled and
// waited for, the grace period at most; one not given back is stuck, and
// the guard reports the run (memtest_queue.cpp).
bool QueuedWay(Memtest* t, PatternResult* r, bool write, std::vector<QueuedPiece>* pieces);
// A failed request's line, kept and given to the log.
void CountFailure(Memtest* t, PatternResult* r, const std::string& text);
// The metrics of every pass run, the one the test ended in included.
void UpdateMemtestSeries(Memtest* t);

// ---- Reports (memtest_reports.cpp) -----------------------------------------------

// The head and the plan, before the first pass.
void PrintMemtestHead(const Memtest& t, CommandRun* run);
// The lines after the passes and the status: at the end, or from the
// guard while a request is stuck in the driver (`stuck`).
int ConcludeMemtest(Memtest* t, CommandRun* run, bool stuck);
std::vector<ResultDocument> MemtestDocuments(const Memtest& t, CommandRun* run);
ReportJson MemtestSettingsJson(const Memtest& t);
ReportJson MemtestSummaryJson(const Memtest& t);

#endif
