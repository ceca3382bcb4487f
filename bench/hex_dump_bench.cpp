// The hex dump of a 64 MiB read, as `-f out.txt` writes it, against merely
// writing the same amount of text to the same file: what the formatting
// adds beyond the unavoidable write. A second variant formats to a stream
// that discards, for the formatting alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_buffer.h"
#include "ratio_report.h"
#include "testkit/reference.h"
#include "tools/kdma_rw/hex_dump.h"
#include "tools/kdma_rw/presentation.h"

namespace {

constexpr uint64_t kSize = 64ull << 20;

const uint8_t* Received(void) {
  static const uint8_t* const received = [] {
    uint32_t error = 0;
    uint8_t* buffer = AllocHostBuffer(nullptr, kSize, 0, &error);
    FillPattern(buffer, kSize);
    return buffer;
  }();
  return received;
}

// The dump file, in $TMPDIR (or /tmp): page-cache writes, as a user's file.
const std::string& DumpPath(void) {
  static const std::string path = [] {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kdma_hex_dump_bench.txt";
  }();
  return path;
}

// Each file-writing iteration starts without the last one's file, untimed:
// truncating a large file whose pages are still being written back to disk
// would otherwise weigh on whichever iteration comes next.
void RemoveDumpFile(benchmark::State& state) {
  state.PauseTiming();
  remove(DumpPath().c_str());
  state.ResumeTiming();
}

// The dump's size in bytes: 16 bytes a line, lines widen with the address.
uint64_t DumpTextSize(void) {
  uint64_t size = 0;
  char line[kMaxHexDumpLine + 4];
  uint8_t bytes[16] = {0};
  for (uint64_t offset = 0; offset < kSize; offset += 16)
    size += FormatHexDumpLine(line, offset, bytes, 16);
  return size;
}

// Bytes dumped per second, and the text written per second.
void SetThroughput(benchmark::State& state) {
  static const uint64_t text_size = DumpTextSize();
  state.SetBytesProcessed((int64_t)(state.iterations() * kSize));
  state.counters["text"] =
      benchmark::Counter((double)(state.iterations() * text_size), benchmark::Counter::kIsRate,
                         benchmark::Counter::kIs1024);
}

// DumpBytes exactly as a single read with -f runs it: the file opened "wb",
// written and closed.
void BM_HexDumpToFile(benchmark::State& state) {
  const uint8_t* bytes = Received();
  const std::string path = DumpPath();
  for (auto _ : state) {
    RemoveDumpFile(state);
    DataDestination file;
    if (!OpenDataFile(Console(), path.c_str(), &file) ||
        !DumpBytes(Console(), &file, 0, bytes, kSize))
      state.SkipWithError("the dump file could not be written");
  }
  SetThroughput(state);
}
// Page-cache writes vary from run to run: the median of five counts.
BENCHMARK(BM_HexDumpToFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The floor: the same number of text bytes written to the same file in the
// same blocks, with no formatting.
void BM_WriteDumpSizedText(benchmark::State& state) {
  static const uint64_t text_size = DumpTextSize();
  std::vector<char> block(1 << 16, 'x');
  for (auto _ : state) {
    RemoveDumpFile(state);
    FILE* file = fopen(DumpPath().c_str(), "wb");
    if (!file) {
      state.SkipWithError("the file could not be opened");
      break;
    }
    for (uint64_t left = text_size; left > 0;) {
      size_t n = left < block.size() ? (size_t)left : block.size();
      fwrite(block.data(), 1, n, file);
      left -= n;
    }
    fclose(file);
  }
  SetThroughput(state);
}
BENCHMARK(BM_WriteDumpSizedText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Formatting alone: the dump into a stream that discards what it is given.
void BM_HexDumpFormatOnly(benchmark::State& state) {
  const uint8_t* bytes = Received();
  FILE* sink = fopen("/dev/null", "wb");
  for (auto _ : state) WriteHexDump(sink, 0, bytes, kSize);
  fclose(sink);
  SetThroughput(state);
}
BENCHMARK(BM_HexDumpFormatOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  AddComparison("hex dump of 64 MiB to a file vs writing the same text", "BM_HexDumpToFile",
                "BM_WriteDumpSizedText", 0);
  int status = RunBenchmarksWithComparisons(argc, argv);
  remove(DumpPath().c_str());
  return status;
}
