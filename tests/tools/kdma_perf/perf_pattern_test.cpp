// The two kinds of loopback pattern run and sweep --verify check: one that
// each transfer begins at 0x00, and one that runs on over every transfer
// since the node was opened; and the hint when a card delivers the kind
// not asked for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class PerfPattern : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const char kContinuedHint[] =
    "  (the bytes are the pattern begun at 0x40: the card continues it from transfer to "
    "transfer; kdma_perf --pattern continue checks such a card)\n";
const char kRestartedHint[] =
    "  (the bytes are the pattern begun at 0x00: the card begins it anew with each transfer; "
    "kdma_perf --pattern restart checks such a card)\n";

TEST_F(PerfPattern, EachKindPassesItsCardAndTellsOfTheOther) {
  const std::vector<std::string> sweep = {"sweep", "--max",    "512", "--transfers",
                                          "20",    "--warmup", "0",   "--verify"};
  const struct {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> args;  // after the command's words
    int status;
    std::string err;
  } cases[] = {
      // 64 B transfers begin the continuing pattern at 0x00, 0x40, 0x80,
      // 0xc0 in turn, 128 B ones at 0x00 and 0x80; the 20 of each size
      // end at a multiple of 256, and from 256 B up every transfer begins
      // at 0x00.
      {"a continuing card, checked as restarting",
       {"--continue", "c2h_0"},
       {"c2h_0"},
       1,
       "Error: c2h_0 at 64 B, transfer 2: 64 pattern mismatches, first at offset 0x0: "
       "expected 0x00, got 0x40\n" +
           std::string(kContinuedHint) +
           "Error: c2h_0 at 128 B, transfer 2: 128 pattern mismatches, first at offset 0x0: "
           "expected 0x00, got 0x80\n"},
      {"a continuing card, checked as continuing",
       {"--continue", "c2h_0"},
       {"c2h_0", "--pattern", "continue"},
       0,
       ""},
      {"a restarting card, checked as restarting", {}, {"c2h_0", "--pattern", "restart"}, 0, ""},
      {"a restarting card, checked as continuing",
       {},
       {"c2h_0", "--pattern", "continue"},
       1,
       "Error: c2h_0 at 64 B, transfer 2: 64 pattern mismatches, first at offset 0x0: "
       "expected 0x40, got 0x00\n" +
           std::string(kRestartedHint) +
           "Error: c2h_0 at 128 B, transfer 2: 128 pattern mismatches, first at offset 0x0: "
           "expected 0x80, got 0x00\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = sweep;
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--quiet");
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    sim::Reset();
  }
}

TEST_F(PerfPattern, JobsOfARunTellOnceAndTheDocumentNamesTheKind) {
  const std::string json = TestDir() + "/pattern.json";
  ToolRun run = RunPerf({"--continue", "c2h_0", "--continue", "c2h_1"},
                        {"run", "c2h_0,c2h_1", "--size", "64", "--transfers", "4", "--warmup", "0",
                         "--verify", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 1);
  size_t first = run.err.find(kContinuedHint);
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(kContinuedHint, first + 1), std::string::npos) << run.err;
  EXPECT_EQ(Json::parse(ReadBytes(json))["settings"]["pattern"], "restart");

  sim::Reset();
  run = RunPerf({"--continue", "c2h_0"}, {"run", "c2h_0", "--size", "64", "--transfers", "4",
                                          "--verify", "--pattern", "continue", "--json", json});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Json::parse(ReadBytes(json))["settings"]["pattern"], "continue");
}

TEST_F(PerfPattern, AnUnknownKindIsAUsageError) {
  ToolRun run = RunPerf({}, {"run", "c2h_0", "--verify", "--pattern", "counter"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--pattern"), std::string::npos) << run.err;
}

}  // namespace
