// The hex dump and raw output with arbitrary bytes, counts and base
// addresses, on standard output and in a file. The dump must equal a plain
// rendering of the layout, and every line must pass the layout check on its
// own; raw output must be the bytes unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/presentation.h"

namespace {

// Addresses where the layout changes: the fifth digit, each further digit,
// and the wrap at the top of the 64-bit range.
uint64_t PickBase(FuzzedDataProvider& input) {
  uint64_t offset = input.ConsumeIntegralInRange<uint64_t>(0, 512);
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return offset;
    case 1:
      return 0x10000 - offset;
    case 2:
      return (1ull << (4 * input.ConsumeIntegralInRange(4, 15))) - offset;
    case 3:
      return 0 - offset;
    default:
      return input.ConsumeIntegral<uint64_t>();
  }
}

// Small counts mostly; now and then enough lines to fill the dump's write
// blocks several times over.
uint64_t PickCount(FuzzedDataProvider& input) {
  int pick = input.ConsumeIntegralInRange(0, 19);
  if (pick < 8) return input.ConsumeIntegralInRange<uint64_t>(0, 48);
  if (pick < 16) return input.ConsumeIntegralInRange<uint64_t>(0, 4096);
  if (pick < 19) return input.ConsumeIntegralInRange<uint64_t>(0, 40000);
  return input.ConsumeIntegralInRange<uint64_t>(0, 300000);
}

void CheckDump(const Output& output, const std::string& text, uint64_t base, const uint8_t* bytes,
               uint64_t count) {
  std::vector<ToolLine> lines;
  std::string why;
  FUZZ_CHECK(output, ParseToolLines(text, false, {}, &lines, &why), "%s", why.c_str());
  std::vector<DumpLine> dump;
  for (const ToolLine& line : lines) {
    FUZZ_CHECK(output, IsDumpLine(line), "a line that is not a dump line");
    dump.push_back(line.dump);
  }
  std::string shown;
  FUZZ_CHECK(output, CheckDumpSequence(dump, base, &shown, &why), "%s", why.c_str());
  FUZZ_CHECK(output, shown == std::string((const char*)bytes, (size_t)count),
             "the dump shows other bytes than it was given");
  FUZZ_CHECK(output, text == ReferenceDump(base, bytes, count), "dump differs from the layout");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint64_t base = PickBase(input);
  const uint64_t count = PickCount(input);
  // The dump or raw bytes, each called directly or as a single read presents.
  const bool raw = input.ConsumeBool();
  const bool present = input.ConsumeBool();
  const bool to_file = input.ConsumeIntegralInRange(0, 7) == 0;
  const bool verbose = input.ConsumeBool();
  std::vector<uint8_t> payload = input.ConsumeRemainingBytes<uint8_t>();

  // Exactly `count` bytes on the heap, so that any read past them is caught.
  uint8_t* bytes = (uint8_t*)malloc(count ? (size_t)count : 1);
  for (uint64_t i = 0; i < count; i++) bytes[i] = payload.empty() ? 0 : payload[i % payload.size()];

  const std::string file = ScratchDir() + "/presented";

  Output output;
  int presented = CaptureOutput(
      [&] {
        // Made here, as the run driver makes it: on the standard output
        // the capture put in place.
        Console console;
        console.verbose = verbose;
        DataDestination destination;
        if (to_file && !OpenDataFile(console, file.c_str(), &destination)) return 0;
        // A single read presents a 32-bit count.
        if (present)
          return (int)PresentReceivedData(console, &destination, raw, base, bytes, (uint32_t)count);
        if (raw) return (int)WriteRawBytes(console, &destination, bytes, count);
        return (int)DumpBytes(console, &destination, base, bytes, count);
      },
      &output);

  FUZZ_CHECK(output, presented == 1, "presentation reported failure");
  FUZZ_CHECK(output, output.err.empty(), "standard error is not empty");
  std::string written = output.out;
  if (to_file) {
    FUZZ_CHECK(output, output.out == (verbose ? kMsgPrintingToFile : ""),
               "standard output besides the file");
    written = ReadBytes(file);
  }
  if (raw) {
    FUZZ_CHECK(output, written == std::string((const char*)bytes, (size_t)count),
               "raw output differs from the bytes");
  } else {
    CheckDump(output, written, base, bytes, count);
  }
  free(bytes);
  return 0;
}
