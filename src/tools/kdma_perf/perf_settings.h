// kdma_perf's settings: one record for the program, filled from the
// command line and handed down to every part of a run.
#ifndef KDMA_PERF_PERF_SETTINGS_H
#define KDMA_PERF_PERF_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kdma_perf/common_settings.h"

enum PerfCommand {
  kPerfSweep,  // doubling sizes, one step each, and the model fitted to them
  kPerfRun,    // one size, with interval lines
};

// The statuses kdma_perf ends with.
constexpr int kPerfStatusPassed = 0;  // every counted transfer succeeded
constexpr int kPerfStatusFailed = 1;  // one failed, mismatched or timed out, or interrupted
constexpr int kPerfStatusSetup = 2;   // a usage error or a set-up failure

// A transfer is one ReadTransfer or WriteTransfer: its size is a 32-bit count.
constexpr uint64_t kPerfLargestSize = 4294967295u;
constexpr uint64_t kPerfDefaultMin = 64;
constexpr uint64_t kPerfDefaultMax = 64ull << 20;
constexpr uint64_t kPerfDefaultSize = 1ull << 20;
constexpr uint32_t kPerfLargestSteps = 64;
constexpr double kPerfLongestSeconds = 1e6;
constexpr uint32_t kPerfDeepestQueue = 256;
// The shortest --interval. An interval line is printed between two
// transfers, and printing one takes from microseconds to a millisecond on
// a terminal: below a millisecond, the lines would measure their own
// printing more than the card, and a scheduler's time slice (1 to 16 ms)
// swings an interval's MB/s more than the card ever does. It also bounds
// the lines a run prints at a thousand a second.
constexpr double kPerfShortestInterval = 0.001;

struct PerfSettings : CommonSettings {
  PerfCommand command = kPerfSweep;
  std::string node;                // as given: c2h_N reads, h2c_N writes; a run's may list several
  std::vector<std::string> nodes;  // node split at its commas: a job each
  // sweep
  uint64_t min_size = kPerfDefaultMin;
  uint64_t max_size = kPerfDefaultMax;
  uint32_t steps = 1;  // sizes per doubling
  // run
  uint64_t size = kPerfDefaultSize;
  double interval_seconds = 1;
  // How long each size runs: for `seconds` of counter time, or `transfers`
  // transfers (failed ones included) when that is above 0.
  double seconds = 1;
  uint64_t transfers = 0;
  uint64_t warmup = 8;
  uint64_t address = 0;
  uint64_t align = 0;         // 0: the page size
  int32_t cpu = -1;           // -1: not pinned; the processor of a single job
  std::vector<int32_t> cpus;  // as given: job i runs on processor cpus[i]
  bool eop = false;
  bool verify = false;
  bool pattern_continues = false;  // --pattern continue
  uint32_t iodepth = 1;            // requests in flight at once: the largest of a list
  // A sweep's list of depths, in the order given, each size measured at
  // each; empty for a single depth (iodepth).
  std::vector<uint32_t> iodepths;
};

// Whether any output file is standard output: the human lines then go to
// standard error.
bool OutputOnStandardOutput(const PerfSettings& settings);

const char* CommandName(PerfCommand command);

#endif
