// The loopback check of a large passing round against the plain memcmp of
// the same buffer with a prepared copy of the pattern: the check reads one
// buffer where memcmp reads two, so it should be at least as fast.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/host_buffer.h"
#include "core/verify.h"
#include "ratio_report.h"
#include "testkit/reference.h"

namespace {

constexpr uint64_t kSize = 64ull << 20;

// A buffer of the loopback pattern, as a passing round receives it.
uint8_t* PatternBuffer(void) {
  uint32_t error = 0;
  uint8_t* buffer = AllocHostBuffer(nullptr, kSize, 0, &error);
  FillPattern(buffer, kSize);
  return buffer;
}

// The round both benchmarks read, made on first use.
const uint8_t* Received(void) {
  static const uint8_t* const received = PatternBuffer();
  return received;
}

void BM_LoopbackCheck(benchmark::State& state) {
  const uint8_t* received = Received();
  for (auto _ : state) {
    PatternMismatch first = {0, 0, 0};
    uint64_t mismatches = CountPatternMismatches(received, kSize, &first);
    benchmark::DoNotOptimize(mismatches);
    if (mismatches != 0) state.SkipWithError("the pattern buffer does not pass");
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kSize));
}
BENCHMARK(BM_LoopbackCheck)->Unit(benchmark::kMillisecond);

void BM_MemcmpPatternCopy(benchmark::State& state) {
  const uint8_t* received = Received();
  static const uint8_t* const pattern_copy = PatternBuffer();
  for (auto _ : state) {
    int order = memcmp(received, pattern_copy, kSize);
    benchmark::DoNotOptimize(order);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kSize));
}
BENCHMARK(BM_MemcmpPatternCopy)->Unit(benchmark::kMillisecond);

// A round whose every 4 KiB block holds one wrong byte: the worst case for
// the block check, which then walks each block byte by byte.
void BM_LoopbackCheckEveryBlockWrong(benchmark::State& state) {
  static uint8_t* const corrupted = [] {
    uint8_t* buffer = PatternBuffer();
    for (uint64_t i = 100; i < kSize; i += 4096) buffer[i] ^= 0xFF;
    return buffer;
  }();
  for (auto _ : state) {
    PatternMismatch first = {0, 0, 0};
    uint64_t mismatches = CountPatternMismatches(corrupted, kSize, &first);
    benchmark::DoNotOptimize(mismatches);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kSize));
}
BENCHMARK(BM_LoopbackCheckEveryBlockWrong)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  AddComparison("loopback check of 64 MiB vs memcmp against a pattern copy", "BM_LoopbackCheck",
                "BM_MemcmpPatternCopy", 1.0);
  AddComparison("check with a wrong byte in every block vs a passing check",
                "BM_LoopbackCheckEveryBlockWrong", "BM_LoopbackCheck", 0);
  return RunBenchmarksWithComparisons(argc, argv);
}
