// The per-round cost of the transfer loop: a million 64-byte read rounds on
// the simulated card, as `c2h_0 read 0 -l 64 -n 1000000` runs them, against
// the same number of bare read requests to the simulated driver. What the
// loop costs beyond the requests is its own overhead per round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/discovery.h"
#include "backends/sim/sim_card.h"
#include "sys/win32.h"
#include "ratio_report.h"
#include "core/host_buffer.h"
#include "tools/kdma_rw/rounds.h"
#include "tools/kdma_rw/run_options.h"
#include "core/throughput.h"

namespace {

constexpr int32_t kRounds = 1000000;
constexpr uint32_t kLength = 64;

// The loop prints its progress and summary lines; they go to /dev/null
// while a benchmark runs, so the table stays readable.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// The node opened as a run opens it: default card, c2h_0 at offset 0, a
// receive buffer of kLength bytes, no verification.
struct Source {
  RunOptions options;
  char interface_path[kMaxDevicePath];
  char node_path[kMaxDevicePath];
  HANDLE handle = INVALID_HANDLE_VALUE;
  ThroughputClock clock;
};

bool OpenSource(Source* source) {
  sim::Reset();
  RunOptions& options = source->options;
  options.devnode = strdup("c2h_0");
  options.direction = kDirectionRead;
  options.length = kLength;
  options.repeat = kRounds;
  NodeRequest request = {options.devnode, options.direction, false, 0};
  if (!FindDevice(-1, source->interface_path) ||
      !OpenDeviceNode(source->interface_path, request, source->node_path, &source->handle))
    return false;
  InitClock(&source->clock);
  options.data = AllocHostBuffer(kLength, 0);
  return true;
}

void Close(Source* source) {
  if (source->handle != INVALID_HANDLE_VALUE) CloseHandle(source->handle);
  ReleaseRunOptions(&source->options);
}

void BM_RoundLoop(benchmark::State& state) {
  QuietStdout quiet;
  Source source;
  if (!OpenSource(&source)) state.SkipWithError("c2h_0 could not be opened");
  RoundTarget target;
  target.handle = source.handle;
  target.node_path = source.node_path;
  for (auto _ : state) {
    RoundsOutcome outcome = RunRounds(target, source.options, &source.clock);
    if (outcome.failed != 0) state.SkipWithError("rounds failed");
  }
  Close(&source);
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_RoundLoop)->Unit(benchmark::kMillisecond);

// The requests alone: what the simulated driver costs per round.
void BM_ReadRequestsOnly(benchmark::State& state) {
  Source source;
  bool opened;
  {
    QuietStdout quiet;
    opened = OpenSource(&source);
  }
  if (!opened) state.SkipWithError("c2h_0 could not be opened");
  for (auto _ : state) {
    for (int32_t r = 0; r < kRounds; r++) {
      DWORD got = 0;
      ReadFile(source.handle, source.options.data, kLength, &got, nullptr);
      benchmark::DoNotOptimize(got);
    }
    benchmark::ClobberMemory();
  }
  Close(&source);
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_ReadRequestsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  AddComparison("1,000,000 rounds of 64 bytes vs the bare read requests", "BM_RoundLoop",
                "BM_ReadRequestsOnly", 0, kRounds, "round");
  return RunBenchmarksWithComparisons(argc, argv);
}
