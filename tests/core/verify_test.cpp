// The loopback check: its verdicts on chosen buffers, and end to end on
// the simulated card with corrupted pattern bytes, short reads and loops.
#include "core/verify.h"

#include <gtest/gtest.h>

#include "support/tool_run.h"
#include "support/transcript.h"
#include "tools/kdma_rw/rounds.h"

namespace {

// Some tests here set up a simulated card, so the fixture resets the simulator after each one;
// card options such as corrupted bytes or packet sizes must not carry over into the next test.
class Verify : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

TEST_F(Verify, VerdictsOnChosenBuffers) {
  // The pattern wraps every 256 bytes, so offset 256 expects 0x00 again. Writing 1 there makes
  // exactly one mismatch, just past the wrap.
  std::string with_256_off = Pattern(300);
  with_256_off[256] = 1;
  // Mismatches on both sides of the check's internal blocks and at the
  // very end: all are counted, the first is reported.
  std::string scattered = Pattern(20000);
  // 0xEE differs from the pattern at all four offsets, which expect 0xff, 0x00, 0x07 and 0x1f in
  // turn, so the count must be 4. An offset whose low byte is 0xEE would go uncounted.
  for (size_t at : {4095, 4096, 8199, 19999}) scattered[at] = (char)0xEE;
  const struct {
    const char* name;
    std::string bytes;
    // Decides only whether a pass is printed: in a loop a matching buffer prints nothing, while a
    // failure prints its line either way.
    bool single_round;
    // Four zero bytes give 3 mismatches, not 4, because the pattern's byte 0 is itself zero.
    uint64_t mismatches;
    std::string out;
  } cases[] = {
      {"256 bytes", Pattern(256), true, 0, "VERIFY: PASS (256 bytes checked)\n"},
      {"512 bytes", Pattern(512), true, 0, "VERIFY: PASS (512 bytes checked)\n"},
      {"byte 256 off", with_256_off, true, 1,
       "VERIFY: FAIL (1 mismatches, first at offset 0x100: expected 0x00, got 0x01)\n"},
      {"zeros", std::string(4, '\0'), true, 3,
       "VERIFY: FAIL (3 mismatches, first at offset 0x1: expected 0x01, got 0x00)\n"},
      {"nothing received", "", true, 0, "VERIFY: PASS (0 bytes checked)\n"},
      {"scattered", scattered, true, 4,
       "VERIFY: FAIL (4 mismatches, first at offset 0xfff: expected 0xff, got 0xee)\n"},
      {"pass in a loop", Pattern(256), false, 0, ""},
      {"fail in a loop", std::string(4, '\0'), false, 3,
       "VERIFY: FAIL (3 mismatches, first at offset 0x1: expected 0x01, got 0x00)\n"},
  };
  for (const auto& c : cases) {
    PatternMismatch first = {0x55, 0x55, 0x55};
    uint64_t mismatches = 0;
    ToolRun run = Captured([&] {
      // The count leaves the lambda by reference, since its return value serves as the run's
      // status. The length is passed explicitly because the buffers hold zero bytes.
      mismatches = VerifyLoopbackPattern(Console(), (const uint8_t*)c.bytes.data(),
                                         (uint32_t)c.bytes.size(), c.single_round, &first);
      return 0;
    });
    EXPECT_EQ(mismatches, c.mismatches) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST_F(Verify, SingleReadsOnTheCard) {
  // The same change as the card option 3:255 makes (offset, then value): the dump must show the
  // byte as received, not as the pattern has it.
  std::string corrupted = Pattern(16);
  corrupted[3] = (char)0xFF;
  const struct {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> options;
    // The exit status covers more than the pattern check: the short read passes on its 10 bytes
    // yet exits 1 for the underflow, while with -e receiving nothing at all exits 0.
    int status;
    std::string out, err;
  } cases[] = {
      {"corrupted byte",
       {"--corrupt", "c2h_0=3:255"},
       {},
       1,
       Received(16, 16, 0) + ReferenceDump(0, corrupted) +
           "VERIFY: FAIL (1 mismatches, first at offset 0x3: expected 0x03, got 0xff)\n" +
           Transferred(16, AtOneMBps(16)),
       ""},
      // Only what arrived is checked: the cleared rest of the buffer would
      // not match the pattern.
      {"short read",
       {"--reads", "c2h_0=10,0"},
       {},
       1,
       Received(10, 10, 6) + ReferenceDump(0, Pattern(10)) + "VERIFY: PASS (10 bytes checked)\n" +
           Transferred(10, AtOneMBps(10)),
       "Warning: zero-length read from " + NodePath("c2h_0") +
           "\nWarning: underflow -- received 10 of 16 bytes.\n"},
      {"nothing before the end of packet",
       {"--reads", "c2h_0=0"},
       {"-e"},
       0,
       kEopOpen +
           "NOTE: zero-length read, EOP terminated transfer.\n"
           "NOTE: EOP flush -- received 0 of 16 bytes (underflow OK).\n"
           "VERIFY: PASS (0 bytes checked)\n" +
           Transferred(0, 0),
       ""},
  };
  for (const auto& c : cases) {
    // A fixed simulated rate of 1 MB/s makes the time and throughput figures predictable, so the
    // whole output can be compared exactly.
    std::vector<std::string> card = {"--rate", "1"};
    card.insert(card.end(), c.card.begin(), c.card.end());
    std::vector<std::string> args = {"c2h_0", "read", "0", "-l", "16", "--verify"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = RunSim(card, args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, kDevicesFound + c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

TEST_F(Verify, LoopFailLinesCarryTheVerdictsFigures) {
  // The pattern holds 0x10 and 0x1f at these offsets, so both replacements are mismatches. The
  // corruption applies to each round, and offsets count from the round's own start.
  ToolRun run = RunSim({"--rate", "1", "--corrupt", "c2h_0=0x10:0", "--corrupt", "c2h_0=0x1F:7"},
                       {"c2h_0", "read", "0", "-l", "32", "-n", "2", "--verify"});
  // The single % stands for the round number and is filled in below, once for each of the two
  // rounds.
  const std::string round =
      "VERIFY: FAIL (2 mismatches, first at offset 0x10: expected 0x10, got 0x00)\n"
      "[%/2] FAIL (32 bytes, 2 pattern mismatches, first at offset 0x10: expected 0x10, got "
      "0x00)\n";
  std::string first = round, second = round;
  first.replace(first.find('%'), 1, "1");
  second.replace(second.find('%'), 1, "2");
  EXPECT_EQ(run.status, 1);
  // Failed rounds still count towards the total: 2 rounds of 32 bytes give 64. The second round
  // runs although the first failed.
  EXPECT_EQ(run.out, kDevicesFound + first + second +
                         "===== Loop Summary =====\nRounds : 0 ok / 2 failed\n"
                         "Total  : 64 bytes in 0.000 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err, "");
}

// 300 is not a multiple of 256, which is what gives the test its force: a check carrying on from
// round 1 would expect 0x2c (300 - 256 = 44) as round 2's first byte and fail.
TEST_F(Verify, PatternRestartsInEveryRound) {
  // Packets of 300 in rounds of 512: each round gets one packet, and
  // each round's check starts at byte 0 of the pattern.
  ToolRun run = RunSim({"--rate", "1", "--packet", "c2h_0=300"},
                       {"c2h_0", "read", "0", "-l", "512", "-n", "3", "-e", "--verify"});
  // With -e a packet shorter than the 512 bytes asked for is a complete round, so the run
  // succeeds.
  EXPECT_EQ(run.status, 0);
  // The total counts received bytes, 3 x 300, not the 1536 requested; 900 bytes at 1 MB/s take
  // 0.0009 s, printed as 0.001.
  EXPECT_EQ(run.out, kDevicesFound + kEopOpen +
                         "[1/3] PASS (300 bytes)\n[2/3] PASS (300 bytes)\n[3/3] PASS (300 bytes)\n"
                         "===== Loop Summary =====\nRounds : 3 ok / 0 failed\n"
                         "Total  : 900 bytes in 0.001 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err, "");
}

TEST_F(Verify, ContinuingCardFailsFromTheSecondRoundAndIsToldOnce) {
  ToolRun run = RunSim({"--rate", "1", "--continue", "c2h_0"},
                       {"c2h_0", "read", "0", "-l", "64", "-n", "3", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDevicesFound +
                         "[1/3] PASS (64 bytes)\n"
                         "VERIFY: FAIL (64 mismatches, first at offset 0x0: expected 0x00, got "
                         "0x40)\n"
                         "[2/3] FAIL (64 bytes, 64 pattern mismatches, first at offset 0x0: "
                         "expected 0x00, got 0x40)\n"
                         "VERIFY: FAIL (64 mismatches, first at offset 0x0: expected 0x00, got "
                         "0x80)\n"
                         "[3/3] FAIL (64 bytes, 64 pattern mismatches, first at offset 0x0: "
                         "expected 0x00, got 0x80)\n"
                         "===== Loop Summary =====\nRounds : 1 ok / 2 failed\n"
                         "Total  : 192 bytes in 0.000 s (1.0 MB/s)\n" +
                         kSummaryEnd);
  EXPECT_EQ(run.err,
            "  (the bytes are the pattern begun at 0x40: the card continues it from transfer to "
            "transfer; kdma_perf --pattern continue checks such a card)\n");
}

TEST_F(Verify, CorruptedContinuingPatternGetsNoHint) {
  ToolRun run = RunSim({"--continue", "c2h_0", "--corrupt", "c2h_0=3:0"},
                       {"c2h_0", "read", "0", "-l", "64", "-n", "2", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
}

}  // namespace
