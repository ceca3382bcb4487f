// Faults the fuzz targets found (fuzz/), each kept as the run that shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class FuzzFindings : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// fuzz_presentation: a rewrite of the dump's address formatting put the
// leading digit of an odd-width address over the "x" ("01C000A:" for
// 0x1C000A). Every width from 4 to 16 digits, through a single read.
TEST_F(FuzzFindings, DumpAddressesOfEveryWidth) {
  for (int digits = 4; digits <= 16; digits++) {
    // The largest address of that width, less a line, so that the second
    // line of the dump may widen; positioning stops short of 2^63.
    uint64_t top = digits == 16 ? 0x7FFFFFFFFFFFFFFFull : (1ull << (4 * digits)) - 1;
    uint64_t address = top - 0x1F;
    char text[32];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)address);
    ToolRun run = RunSim({}, {"c2h_0", "read", text, "-l", "40"});
    EXPECT_EQ(run.status, 0) << text;
    EXPECT_EQ(run.out.substr(0, run.out.rfind("40 bytes transferred")),
              kDevicesFound + Received(40, 40, 0) + ReferenceDump(address, Pattern(40)))
        << text;
  }
}

// fuzz_driver (UndefinedBehaviorSanitizer): on a link slow enough, the
// simulated clock overflowed its signed 64-bit count and ran backwards, and
// the loop summary showed a negative time. Such links are now refused
// (SimCard.BadCardOptionIsOneLineAndExit2), and the slowest the card takes
// counts forward, exactly.
TEST_F(FuzzFindings, SlowLinkClockStaysWithinItsRange) {
  // 10 ms for the bytes and 2 s of delays a request.
  ToolRun run = RunSim({"--rate", "0.1", "--latency-us", "1000000", "--tail", "1:1000000"},
                       {"c2h_0", "read", "0", "-l", "1000", "-n", "10000"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Total  : 10000000 bytes in 20100.000 s (0.0 MB/s)\n"), std::string::npos)
      << run.out.substr(run.out.rfind("progress"));
  EXPECT_EQ(run.out.find("-"), std::string::npos) << "a negative figure";
}

}  // namespace
