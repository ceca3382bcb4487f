// The per-round cost of the transfer loop: a million 64-byte read rounds on
// the simulated card, as `c2h_0 read 0 -l 64 -n 1000000` runs them, against
// the same number of bare read requests to the simulated driver. What the
// loop costs beyond the requests is its own overhead per round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_card.h"
#include "core/discovery.h"
#include "core/host_buffer.h"
#include "core/throughput.h"
#include "ratio_report.h"
#include "tools/kdma_rw/rounds.h"
#include "tools/kdma_rw/run_options.h"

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
  NodeHandle node = kNoNode;
  ThroughputClock clock;
};

bool OpenSource(Source* source) {
  sim::Reset();
  RunOptions& options = source->options;
  options.devnode = strdup("c2h_0");
  options.direction = kDirectionRead;
  options.length = kLength;
  options.repeat = kRounds;
  const Backend& card = SimBackend();
  DeviceSearch search = FindDevice(card, -1);
  if (!search.found ||
      !ComposeNodePath(card, search.interface_path, options.devnode, source->node_path))
    return false;
  NodeOpening opening = OpenNodeAt(card, source->node_path, false, 0);
  source->node = opening.node;
  if (opening.failure != OpenFailure::kNone) return false;
  InitClock(&source->clock, card);
  uint32_t error = 0;
  options.data = AllocHostBuffer(&card, kLength, 0, &error);
  return true;
}

void Close(Source* source) {
  if (source->node != kNoNode) SimBackend().close(source->node);
  ReleaseRunOptions(&source->options);
}

void BM_RoundLoop(benchmark::State& state) {
  QuietStdout quiet;
  Source source;
  if (!OpenSource(&source)) state.SkipWithError("c2h_0 could not be opened");
  RoundTarget target;
  target.backend = &SimBackend();
  target.node = source.node;
  target.node_path = source.node_path;
  for (auto _ : state) {
    RoundsOutcome outcome = RunRounds(Console(), target, source.options, &source.clock);
    if (outcome.failed != 0) state.SkipWithError("rounds failed");
  }
  Close(&source);
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_RoundLoop)->Unit(benchmark::kMillisecond);

// The requests alone, through the backend: what the simulated driver costs
// per round.
void BM_ReadRequestsOnly(benchmark::State& state) {
  Source source;
  bool opened;
  {
    QuietStdout quiet;
    opened = OpenSource(&source);
  }
  if (!opened) state.SkipWithError("c2h_0 could not be opened");
  const Backend& card = SimBackend();
  for (auto _ : state) {
    for (int32_t r = 0; r < kRounds; r++) {
      uint32_t got = 0, error = 0;
      card.read(source.node, source.options.data, kLength, &got, &error);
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
