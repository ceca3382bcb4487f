// Read rounds end to end on the simulated card: partial completions
// continued, empty completions with and without end-of-packet flush,
// failed requests, underflow, a driver that claims more than it was asked
// for, and the silence of multi-round runs.
#include <gtest/gtest.h>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

// The simulated card outlives a run so that its calls can be counted afterwards; clearing it here
// keeps one test's script and call record out of the next.
class ReadRound : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kPath = NodePath("c2h_0");

TEST_F(ReadRound, SingleReadTranscripts) {
  // Printed with flush on, ahead of the count received. Flush excuses a shortfall, which without
  // it is a warning on standard error and status 1, but not a failed request: that case prints
  // this note and still ends with 1.
  const std::string underflow_ok = "NOTE: EOP flush -- received ";
  const struct {
    const char* name;
    // Each entry after --reads c2h_0= answers one request in turn: a number is the bytes reported,
    // 0 an empty completion, e31 a failure with error 31. Once the entries run out, requests
    // complete in full, so 10 on its own is followed by a request for 6 that gets all 6.
    std::vector<std::string> card;
    bool eop;
    int status;
    // The expected output starts after the device line and the flush line, which the loop adds.
    // The arguments of Received are the bytes of this completion, the total so far and the bytes
    // left: 10, 10, 6 and then 6, 16, 0 for a read of 16.
    std::string out, err;
  } cases[] = {
      {"completes at once",
       {},
       false,
       0,
       Received(16, 16, 0) + ReferenceDump(0, Pattern(16)) + Transferred(16, AtOneMBps(16)),
       ""},
      {"10 then the rest",
       {"--reads", "c2h_0=10"},
       false,
       0,
       Received(10, 10, 6) + Received(6, 16, 0) + ReferenceDump(0, Pattern(16)) +
           Transferred(16, AtOneMBps(16)),
       ""},
      {"end of packet after 10",
       {"--reads", "c2h_0=10,0"},
       true,
       0,
       Received(10, 10, 6) + "NOTE: zero-length read, EOP terminated transfer.\n" + underflow_ok +
           "10 of 16 bytes (underflow OK).\n" + ReferenceDump(0, Pattern(10)) +
           Transferred(10, AtOneMBps(10)),
       ""},
      {"packets of 10",
       {"--packet", "c2h_0=10"},
       true,
       0,
       Received(10, 10, 6) + "NOTE: zero-length read, EOP terminated transfer.\n" + underflow_ok +
           "10 of 16 bytes (underflow OK).\n" + ReferenceDump(0, Pattern(10)) +
           Transferred(10, AtOneMBps(10)),
       ""},
      {"empty at once with flush",
       {"--reads", "c2h_0=0"},
       true,
       0,
       "NOTE: zero-length read, EOP terminated transfer.\n" + underflow_ok +
           "0 of 16 bytes (underflow OK).\n" + Transferred(0, 0),
       ""},
      {"empty after 10 without flush",
       {"--reads", "c2h_0=10,0"},
       false,
       1,
       Received(10, 10, 6) + ReferenceDump(0, Pattern(10)) + Transferred(10, AtOneMBps(10)),
       "Warning: zero-length read from " + kPath +
           "\nWarning: underflow -- received 10 of 16 bytes.\n"},
      {"first request fails with flush",
       {"--reads", "c2h_0=e31"},
       true,
       1,
       underflow_ok + "0 of 16 bytes (underflow OK).\n" + Transferred(0, 0),
       "ReadFile from device " + kPath +
           " failed with Win32 error code: 31\n  (error 31: the device failed the request)\n"},
      {"request fails after 6 without flush",
       {"--reads", "c2h_0=6,e1167"},
       false,
       1,
       Received(6, 6, 10) + ReferenceDump(0, Pattern(6)) + Transferred(6, AtOneMBps(6)),
       "ReadFile from device " + kPath +
           " failed with Win32 error code: 1167\n  (error 1167: the device is not "
           "connected)\nWarning: underflow -- received 6 of 16 bytes.\n"},
      // A driver that reports more than the request could hold: nothing past
      // the request is read or shown, and the round fails.
      {"claims 20 of a request for 6",
       {"--reads", "c2h_0=10,20"},
       false,
       1,
       Received(10, 10, 6) + Received(6, 16, 0) + ReferenceDump(0, Pattern(16)) +
           Transferred(16, AtOneMBps(16)),
       "Warning: ReadFile from device " + kPath + " reported 20 bytes for a request of 6\n"},
      {"claims 2^32 - 1",
       {"--reads", "c2h_0=4294967295"},
       false,
       1,
       Received(16, 16, 0) + ReferenceDump(0, Pattern(16)) + Transferred(16, AtOneMBps(16)),
       "Warning: ReadFile from device " + kPath +
           " reported 4294967295 bytes for a request of 16\n"},
  };
  for (const auto& c : cases) {
    // A fixed rate makes the time and speed in the last line predictable, so whole transcripts can
    // be compared.
    std::vector<std::string> card = {"--rate", "1"};
    card.insert(card.end(), c.card.begin(), c.card.end());
    std::vector<std::string> args = {"c2h_0", "read", "0", "-l", "16"};
    if (c.eop) args.push_back("-e");
    ToolRun run = RunSim(card, args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, kDevicesFound + (c.eop ? kEopOpen : "") + c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

TEST_F(ReadRound, EachRequestAsksForWhatIsLeft) {
  RunSim({"--reads", "c2h_0=1,5,0x100"}, {"c2h_0", "read", "0", "-l", "1000"});
  // Each completion comes off the next request: 1000 - 1 = 999, 999 - 5 = 994, 994 - 256 = 738.
  // The last request finds no entry left and completes in full, which ends the read.
  std::vector<uint64_t> sizes;
  for (const sim::Call& call : CallsNamed("ReadFile")) sizes.push_back(call.size);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{1000, 999, 994, 738}));
}

TEST_F(ReadRound, MultiRoundReadsKeepOnlyWarningsAndRoundLines) {
  // Round 1 ends on an empty completion after 10 bytes, round 3's request
  // fails; the other rounds complete at once. Every round runs.
  const std::vector<std::string> card = {"--rate", "1", "--reads", "c2h_0=10,0,16,e31"};
  const std::string summary_head = "===== Loop Summary =====\n";
  // The totals count received bytes whether or not the round passed: 10 + 16 + 0 + 16 + 16 = 58 in
  // both cases. Flush turns round 1 alone into a pass, so 3 ok becomes 4, and round 3's failure
  // keeps the status at 1.
  const struct {
    bool eop;
    int status;
    std::string out, err;
  } cases[] = {
      {false, 1,
       "[1/5] FAIL (10 bytes)\n[2/5] PASS (16 bytes)\n[3/5] FAIL (0 bytes)\n"
       "[4/5] PASS (16 bytes)\n[5/5] PASS (16 bytes)\n" +
           summary_head + "Rounds : 3 ok / 2 failed\nTotal  : 58 bytes in 0.000 s (1.0 MB/s)\n" +
           kSummaryEnd,
       "Warning: zero-length read from " + kPath +
           "\nWarning: underflow -- received 10 of 16 bytes.\n"
           "ReadFile from device " +
           kPath +
           " failed with Win32 error code: 31\n  (error 31: the device failed the "
           "request)\nWarning: underflow -- received 0 of 16 bytes.\n"},
      // With flush the short round passes and the notes stay unprinted.
      {true, 1,
       kEopOpen +
           "[1/5] PASS (10 bytes)\n[2/5] PASS (16 bytes)\n[3/5] FAIL (0 bytes)\n"
           "[4/5] PASS (16 bytes)\n[5/5] PASS (16 bytes)\n" +
           summary_head + "Rounds : 4 ok / 1 failed\nTotal  : 58 bytes in 0.000 s (1.0 MB/s)\n" +
           kSummaryEnd,
       "ReadFile from device " + kPath +
           " failed with Win32 error code: 31\n  (error 31: the device failed the request)\n"},
  };
  for (const auto& c : cases) {
    // With several rounds, --verify adds no line of its own for data that checks out; the expected
    // output holds round lines and the summary.
    std::vector<std::string> args = {"c2h_0", "read", "0", "-l", "16", "-n", "5", "--verify"};
    if (c.eop) args.push_back("-e");
    ToolRun run = RunSim(card, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kDevicesFound + c.out);
    EXPECT_EQ(run.err, c.err);
    // Round 1 needs two requests, the other four one each, and the count starts again with each
    // run.
    EXPECT_EQ(CallsNamed("ReadFile").size(), 6u);
  }
}

// The script answers round 2's request for 8 with a claim of 17. Counting stops at the request, so
// the total is 3 x 8 = 24 and not 8 + 17 + 8 = 33. All 8 bytes asked for are counted, so no
// underflow warning follows; the claim itself fails the round.
TEST_F(ReadRound, OverclaimFailsItsRoundAndCountsOnlyTheRequest) {
  ToolRun run = RunSim({"--rate", "1", "--reads", "c2h_0=8,17"},
                       {"c2h_0", "read", "0", "-l", "8", "-n", "3", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDevicesFound +
                         "[1/3] PASS (8 bytes)\n[2/3] FAIL (8 bytes)\n[3/3] PASS (8 bytes)\n"
                         "===== Loop Summary =====\nRounds : 2 ok / 1 failed\n"
                         "Total  : 24 bytes in 0.000 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err,
            "Warning: ReadFile from device " + kPath + " reported 17 bytes for a request of 8\n");
}

}  // namespace
