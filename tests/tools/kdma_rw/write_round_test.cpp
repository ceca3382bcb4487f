// Write rounds end to end: one request per round, short and failed writes,
// a driver that claims more than it was given, the verbose dump of what
// was written and the written-count line of a single write.
#include <gtest/gtest.h>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class WriteRound : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kPath = NodePath("h2c_0");

std::string CardBytes(const std::string& node) {
  std::vector<uint8_t> bytes = sim::NodeContents(0, node);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(WriteRound, SingleWriteTranscripts) {
  const std::string data = "ABC\n";
  const struct {
    const char* name;
    std::vector<std::string> card;
    bool verbose;
    int status;
    uint64_t written;  // reported to the user
    std::string err;
  } cases[] = {
      {"taken whole", {}, false, 0, 4, ""},
      {"taken whole, verbose", {}, true, 0, 4, ""},
      {"short", {"--writes", "h2c_0=3"}, true, 1, 3, "Warning: short write 3 of 4 bytes\n"},
      {"request fails",
       {"--writes", "h2c_0=e5"},
       true,
       1,
       0,
       "WriteFile to device " + kPath +
           " failed with Win32 error code: 5\n  (error 5: access denied)\nWarning: short write 0 "
           "of 4 bytes\n"},
      // Claims beyond the request are not believed: the count is the request's
      // and nothing past the buffer is shown.
      {"claims 10 of 4",
       {"--writes", "h2c_0=10"},
       true,
       1,
       4,
       "Warning: WriteFile to device " + kPath + " reported 10 bytes written of 4\n"},
      {"claims 2^32 - 1",
       {"--writes", "h2c_0=4294967295"},
       false,
       1,
       4,
       "Warning: WriteFile to device " + kPath + " reported 4294967295 bytes written of 4\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> card = {"--rate", "1"};
    card.insert(card.end(), c.card.begin(), c.card.end());
    std::vector<std::string> args = {"h2c_0", "write", "0x10", "0x41", "0x42", "0x43", "0x0a"};
    if (c.verbose) args.insert(args.begin() + 3, "-v");
    ToolRun run = RunSim(card, args);
    std::string out = kDevicesFound;
    if (c.verbose)
      out = AllocationLine(4) + kDevicesFound + VerboseOpen("h2c_0") + "writing to device...\n" +
            "writing to device...\n" + ReferenceDump(0x10, data.substr(0, c.written));
    out += std::to_string(c.written) + " bytes written\n" +
           Transferred(c.written, AtOneMBps(c.written));
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(CardBytes("h2c_0"), data.substr(0, c.written)) << c.name;
    EXPECT_EQ(CallsNamed("WriteFile").size(), 1u) << c.name;
  }
}

TEST_F(WriteRound, OneRequestPerRoundAndTheVerboseLineEachRound) {
  // Round 1 is short and not continued; the rounds print neither dump nor
  // written-count line, but -v's line comes once before and once per round.
  ToolRun run = RunSim({"--rate", "1", "--writes", "h2c_0=2"},
                       {"h2c_0", "write", "0", "-n", "3", "-v", "1", "2", "3", "4"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, AllocationLine(4) + kDevicesFound + VerboseOpen("h2c_0") +
                         "writing to device...\n"
                         "writing to device...\n[1/3] FAIL (2 bytes)\n"
                         "writing to device...\n[2/3] PASS (4 bytes)\n"
                         "writing to device...\n[3/3] PASS (4 bytes)\n"
                         "===== Loop Summary =====\nRounds : 2 ok / 1 failed\n"
                         "Total  : 10 bytes in 0.000 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err, "Warning: short write 2 of 4 bytes\n");
  std::vector<sim::Call> writes = CallsNamed("WriteFile");
  ASSERT_EQ(writes.size(), 3u);
  for (const sim::Call& call : writes) EXPECT_EQ(call.size, 4u);
  EXPECT_EQ(CardBytes("h2c_0"), std::string("\x01\x02\x01\x02\x03\x04\x01\x02\x03\x04", 10));
}

}  // namespace
