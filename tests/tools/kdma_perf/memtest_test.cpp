// kdma_perf memtest on the simulated card's memory nodes: every pattern
// passing, a stuck cell (--corrupt) caught at its offset with its differing
// bits, reads that complete empty caught by the poison, failed and hung
// requests, the order of the passes, --max-errors, a region past the
// node's end, the JSON and JUnit reports, the log and the metrics, and the
// command line's errors.
// Behind the 1000 MB/s link that takes 4 us a request, a pass of 64 KiB
// moves 128 KiB in 2 x 69.536 us: 942.5 MB/s.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_reports.h"
#include "support/perf_run.h"
#include "support/transcript.h"
#include "tools/kdma_perf/patterns.h"

namespace {

using Json = nlohmann::json;

// Each test hands RunPerf or RunPerfChild two lists, the simulated card's settings and the tool's
// command line, then checks the exit status, the output and the reports it asked for. Expected
// output is put together from Head, Plan and Summary around the progress and verdict lines. Rates
// and times can be compared exactly because kLink fixes what a request costs. The simulator's
// state outlives a run in this process, so UserHolds and sim::Calls are read after the run and
// before sim::Reset, and tests that change the card between runs reset it in between.
class Memtest : public testing::Test {
 protected:
  // gtest calls this even when an ASSERT has left the test early, so a stuck cell or a scripted
  // read is not carried into the next test.
  void TearDown() override { sim::Reset(); }
};

// A request costs 4 us plus 1 us per 1000 bytes: 16 bytes take 4.016 us, 4 KiB 8.096 us and 64 KiB
// 69.536 us. The MB/s figures expected below follow from these, so changing either value means
// working them all out again.
const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};

std::string Head(const std::string& node) {
  return "memtest: " + node + " on " + DevicePath() + "\n";
}

// The seed is written in as the default one, so this line fits only runs without --seed. `offset`
// and `size` are text and must be spelled as the tool prints them: "0x100" but "64 KiB" or "16 B".
std::string Plan(const std::string& offset, const std::string& size, int passes,
                 const std::string& patterns) {
  return "offset " + offset + ", size " + size + ", passes " + std::to_string(passes) +
         ", seed 0x6b646d61; patterns " + patterns + "\n";
}

// `patterns` is the number asked for, not the number reached: a test stopped in its second pattern
// of four still says "of 4". `mismatches` is the sum over the patterns, each pass counted again.
std::string Summary(bool passed, int of_passed, int patterns, uint64_t mismatches) {
  return std::string("memtest: ") + (passed ? "PASS" : "FAIL") + ", " + std::to_string(of_passed) +
         " of " + std::to_string(patterns) + " patterns passed, " + std::to_string(mismatches) +
         " mismatching bytes; replay with --seed 0x6b646d61\n";
}

// The names in the order the tool runs them when --patterns is not given. The passes, the verdict
// lines and the reports follow the same order.
const char* const kAll = "walking-ones,walking-zeros,address,random";

// Whether the user node's first `size` bytes are `pattern`'s pass `pass`
// at the default seed: what the card holds is the last pattern written.
::testing::AssertionResult UserHolds(PatternKind pattern, uint32_t pass, size_t size) {
  // `pass` counts from 0 here while the tool prints passes from 1, so the card's contents after
  // "pass 2" are compared with pass 1.
  std::vector<uint8_t> expected(size);
  FillPattern(pattern, 0, pass, 0x6b646d61, expected.data(), expected.size());
  std::vector<uint8_t> held = sim::NodeContents(0, "user");
  // The three-iterator std::equal takes its length from `expected` alone, so a shorter node has to
  // be turned away first or the comparison would read past the end of `held`.
  if (held.size() < expected.size())
    return ::testing::AssertionFailure() << "the node holds " << held.size() << " bytes";
  if (!std::equal(expected.begin(), expected.end(), held.begin()))
    return ::testing::AssertionFailure() << "the node holds other bytes";
  return ::testing::AssertionSuccess();
}

TEST_F(Memtest, EveryPatternPassesOnUser) {
  // No --size, --passes or --patterns: the run pins down the defaults of 64 KiB, one pass and four
  // patterns.
  ToolRun run = RunPerf(kLink, {"memtest", "user"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Progress lines appear as passes end, and the verdicts follow once the passes are over, so each
  // pattern shows up twice, in the same order both times.
  EXPECT_EQ(run.out, Head("user") + Plan("0x0", "64 KiB", 1, kAll) +
                         "walking-ones   pass 1: 0 mismatching bytes so far, 942.5 MB/s\n"
                         "walking-zeros  pass 1: 0 mismatching bytes so far, 942.5 MB/s\n"
                         "address        pass 1: 0 mismatching bytes so far, 942.5 MB/s\n"
                         "random         pass 1: 0 mismatching bytes so far, 942.5 MB/s\n"
                         "walking-ones   PASS, 0 mismatching bytes\n"
                         "walking-zeros  PASS, 0 mismatching bytes\n"
                         "address        PASS, 0 mismatching bytes\n"
                         "random         PASS, 0 mismatching bytes\n" +
                         Summary(true, 4, 4, 0));
  // Random is last in the list, so its bytes are what remains on the card. This also shows that
  // the data reached the node, which a tool comparing its own buffer with itself could not.
  EXPECT_TRUE(UserHolds(kPatternRandom, 0, 65536));
}

TEST_F(Memtest, EachPassPositionsBeforeItsWriteAndItsRead) {
  // Recording has to be on before the run, since the calls are what the test looks at and the run
  // makes them.
  sim::SetRecording(true);
  ToolRun run = RunPerf({}, {"memtest", "control", "--offset", "0x40", "--size", "256",
                             "--patterns", "address", "--passes", "2"});
  EXPECT_EQ(run.status, 0);
  std::vector<sim::Call> all = sim::Calls();
  std::string order;
  for (const sim::Call& call : all) {
    // Calls of other names are passed over, so opening or closing the node does not affect the
    // order. The offset is compared at each positioning, which catches a second pass that carries
    // on from where the first ended.
    if (call.name == "SetFilePointerEx") {
      EXPECT_EQ(call.offset, 0x40);
      order += "S";
    } else if (call.name == "WriteFile") {
      // The region goes out in one request: a transfer split into two of 128 bytes would fail here
      // as well as in the order below.
      EXPECT_EQ(call.size, 256u);
      order += "W";
    } else if (call.name == "ReadFile") {
      EXPECT_EQ(call.size, 256u);
      order += "R";
    }
  }
  // Two passes, each of them seek, write, seek, read. Without the second seek a read would start
  // wherever the write had left the file pointer, not at 0x40 where the data went.
  EXPECT_EQ(order, "SWSRSWSR");
}

struct FailingCase {
  const char* name;
  // Added after kLink, so a case lists only what differs from a healthy card.
  std::vector<std::string> card;
  // Added after "memtest user"; the node is the same for the whole table.
  std::vector<std::string> args;
  std::string out;  // after the head and plan
  // Compared in full, so an empty string demands that nothing was written to standard error.
  std::string err;
  // Most cases end in a failed test; the one whose stuck cell lies outside the region sets 0.
  int status = 1;
};

TEST_F(Memtest, MismatchesAreReportedWithTheirOffsetValuesAndBits) {
  // A stuck cell at 0x101 reading 0x5a. Walking ones there: word 0x40
  // holds 1 << 0, byte 1 of it 0x00; walking zeros 0xff; the address word
  // 0x100 has 0x01 in byte 1.
  const std::string passes =
      "walking-ones   pass 1: 1 mismatching bytes so far, 942.5 MB/s\n"
      "walking-zeros  pass 1: 1 mismatching bytes so far, 942.5 MB/s\n"
      "address        pass 1: 1 mismatching bytes so far, 942.5 MB/s\n";
  // The differing bits are expected XOR got: 0x00 ^ 0x5a is 0x5a, binary 01011010, with bits 1, 3,
  // 4 and 6 set. Bits are numbered from the least significant, within the byte and not the word.
  const std::string ones =
      "walking-ones   FAIL, 1 mismatching bytes\n"
      "  pass 1 at 0x101: expected 0x00, got 0x5a, differing 0x5a (bits "
      "1,3,4,6)\n";
  // Walking zeros is the complement of walking ones, so the same cell differs in exactly the other
  // bits: 0xff ^ 0x5a is 0xa5, bits 0, 2, 5 and 7.
  const std::string zeros =
      "walking-zeros  FAIL, 1 mismatching bytes\n"
      "  pass 1 at 0x101: expected 0xff, got 0x5a, differing 0xa5 (bits "
      "0,2,5,7)\n";
  // The word at 0x100 is stored low byte first as 00 01 00 00, so offset 0x101 expects 0x01, and
  // 0x01 ^ 0x5a is 0x5b.
  const std::string address =
      "address        FAIL, 1 mismatching bytes\n"
      "  pass 1 at 0x101: expected 0x01, got 0x5a, differing 0x5b (bits "
      "0,1,3,4,6)\n";
  // Scripted results such as "user=0" are used up one per request, after which requests complete
  // normally; hence pass 2 after an empty read adds no mismatches. Bytes that did not move are
  // left out of the rate while their time counts: a failed read costs only its 4 us, giving 65536
  // bytes in 73.536 us, 891.2 MB/s, and one reporting 70000 bytes costs its full time, giving
  // 65536 in 139.072 us, 471.2 MB/s. A pass cut off by the node's end prints no progress line, and
  // a pattern never reached gets no verdict.
  const std::vector<FailingCase> cases = {
      {"all patterns at the node's start",
       {"--corrupt", "user=0x101:0x5a"},
       {"--patterns", "walking-ones,walking-zeros,address"},
       Plan("0x0", "64 KiB", 1, "walking-ones,walking-zeros,address") + passes + ones + zeros +
           address + Summary(false, 0, 3, 3),
       ""},
      {"a region at an offset: the address pattern holds node offsets",
       {"--corrupt", "user=0x101:0x5a"},
       {"--patterns", "address", "--offset", "0x100", "--size", "16"},
       Plan("0x100", "16 B", 1, "address") +
           "address        pass 1: 1 mismatching bytes so far, 4.0 MB/s\n" + address +
           Summary(false, 0, 1, 1),
       ""},
      {"a stuck cell outside the region is not seen",
       {"--corrupt", "user=0x101:0x5a"},
       {"--patterns", "address", "--offset", "0x200", "--size", "16"},
       Plan("0x200", "16 B", 1, "address") +
           "address        pass 1: 0 mismatching bytes so far, 4.0 MB/s\n"
           "address        PASS, 0 mismatching bytes\n" +
           Summary(true, 1, 1, 0),
       "",
       0},
      {"every pass finds it, --show keeps the first",
       {"--corrupt", "user=0x101:0x5a", "--corrupt", "user=0x102:0x5a"},
       {"--patterns", "walking-zeros", "--passes", "3", "--show", "3"},
       Plan("0x0", "64 KiB", 3, "walking-zeros") +
           "walking-zeros  pass 1: 2 mismatching bytes so far, 942.5 MB/s\n"
           "walking-zeros  pass 2: 4 mismatching bytes so far, 942.5 MB/s\n"
           "walking-zeros  pass 3: 6 mismatching bytes so far, 942.5 MB/s\n"
           "walking-zeros  FAIL, 6 mismatching bytes\n"
           "  pass 1 at 0x101: expected 0xff, got 0x5a, differing 0xa5 (bits 0,2,5,7)\n"
           "  pass 1 at 0x102: expected 0xff, got 0x5a, differing 0xa5 (bits 0,2,5,7)\n"
           // pass 2 shifts the walking bit: word 0x40 clears bit 1, byte 0.
           "  pass 2 at 0x101: expected 0xff, got 0x5a, differing 0xa5 (bits 0,2,5,7)\n" +
           Summary(false, 0, 1, 6),
       ""},
      {"reads that complete empty leave the poison, every byte's complement",
       {"--reads", "user=0"},
       {"--patterns", "address", "--show", "2", "--passes", "2"},
       Plan("0x0", "64 KiB", 2, "address") +
           // The first read brought nothing: the write alone in 73.536 us.
           "address        pass 1: 65536 mismatching bytes so far, 891.2 MB/s\n"
           "address        pass 2: 65536 mismatching bytes so far, 942.5 MB/s\n"
           "address        FAIL, 65536 mismatching bytes\n"
           "  pass 1 at 0x0: expected 0x00, got 0xff, differing 0xff (bits 0,1,2,3,4,5,6,7)\n"
           "  pass 1 at 0x1: expected 0x00, got 0xff, differing 0xff (bits 0,1,2,3,4,5,6,7)\n" +
           Summary(false, 0, 1, 65536),
       "Warning: address pass 1: the read at 0x0 ended short after 0 of 65536 bytes\n"},
      {"a failed write fails its pattern, the next runs",
       {"--writes", "user=e31"},
       {"--patterns", "address,random"},
       Plan("0x0", "64 KiB", 1, "address,random") +
           "address        pass 1: 0 mismatching bytes so far, 0.0 MB/s\n"
           "random         pass 1: 0 mismatching bytes so far, 942.5 MB/s\n"
           "address        FAIL, 0 mismatching bytes\n"
           "random         PASS, 0 mismatching bytes\n" +
           Summary(false, 1, 2, 0),
       "Error: address pass 1: the write at 0x0 failed with error 31 (the device failed the "
       "request) after 0 of 65536 bytes\n"},
      {"a write past the node's end ends short, once: the test ends there",
       {},
       {"--patterns", "address,random", "--offset", "0xff000", "--size", "8Ki", "--passes", "190"},
       Plan("0xff000", "8 KiB", 190, "address,random") +
           "address        FAIL, 0 mismatching bytes; incomplete, 0 of 190 passes\n" +
           Summary(false, 0, 2, 0),
       "Error: address pass 1: the write at 0xff000 ended short after 4096 of 8192 bytes\n"
       "Stopped at address, pass 1: the node ends at 0x100000, inside the region\n"},
      {"a region wholly past the node's end likewise",
       {},
       {"--patterns", "random", "--offset", "0x200000", "--size", "4Ki", "--passes", "3"},
       Plan("0x200000", "4 KiB", 3, "random") +
           "random         FAIL, 0 mismatching bytes; incomplete, 0 of 3 passes\n" +
           Summary(false, 0, 1, 0),
       "Error: random pass 1: the write at 0x200000 ended short after 0 of 4096 bytes\n"
       "Stopped at random, pass 1: the region starts at or past the node's end\n"},
      {"a driver that reports more than was asked",
       {"--reads", "user=70000"},
       {"--patterns", "address"},
       Plan("0x0", "64 KiB", 1, "address") +
           "address        pass 1: 0 mismatching bytes so far, 471.2 MB/s\n"
           "address        FAIL, 0 mismatching bytes\n" +
           Summary(false, 0, 1, 0),
       "Error: address pass 1: the read at 0x0: the driver reported more than a request asked "
       "for\n"},
      {"a failed read likewise",
       {"--reads", "user=e1117"},
       {"--patterns", "random"},
       Plan("0x0", "64 KiB", 1, "random") +
           "random         pass 1: 0 mismatching bytes so far, 891.2 MB/s\n"
           "random         FAIL, 0 mismatching bytes\n" +
           Summary(false, 0, 1, 0),
       "Error: random pass 1: the read at 0x0 failed with error 1117 (the device reported an I/O "
       "error) after 0 of 65536 bytes\n"},
      {"a failed positioning",
       {"--seek-error", "user=87"},
       {"--patterns", "address"},
       Plan("0x0", "64 KiB", 1, "address") +
           "address        pass 1: 0 mismatching bytes so far, 0.0 MB/s\n"
           "address        FAIL, 0 mismatching bytes\n" +
           Summary(false, 0, 1, 0),
       "Error: address pass 1: positioning at 0x0 for the write failed with error 87 (a parameter "
       "was refused)\n"},
  };
  for (const FailingCase& c : cases) {
    // The names are the only thing that tells the cases apart in a failure message, since the
    // comparisons are shared.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"memtest", "user"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> card = kLink;
    card.insert(card.end(), c.card.begin(), c.card.end());
    ToolRun run = RunPerf(card, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, Head("user") + c.out);
    EXPECT_EQ(run.err, c.err);
    // TearDown runs once, after the whole table, so each case has to clear its own stuck cells and
    // unused scripted results before the next one sets up its card.
    sim::Reset();
  }
}

TEST_F(Memtest, TheJsonOfAStuckCell) {
  const std::string json = TestDir() + "/memtest.json";
  std::vector<std::string> card = kLink;
  card.insert(card.end(), {"--corrupt", "user=0x101:0x5a"});
  // A seed other than the default shows that --seed reaches both the pattern and the report; the
  // random bytes expected below are generated from the same 7.
  ToolRun run = RunPerf(card, {"memtest", "user", "--patterns", "address,random", "--seed", "7",
                               "--size", "4Ki", "--json", json});
  EXPECT_EQ(run.status, 1);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["command"], "memtest");
  EXPECT_EQ(doc["node"], "user");
  EXPECT_EQ(doc["seed"], 7);
  // The document holds plain numbers of bytes, so "4Ki" on the command line comes back as 4096.
  EXPECT_EQ(doc["settings"]["size"], 4096);
  EXPECT_EQ(doc["settings"]["offset"], 0);
  EXPECT_EQ(doc["settings"]["passes"], 1);
  EXPECT_EQ(doc["settings"]["patterns"], Json::parse(R"(["address", "random"])"));
  // One stuck cell seen once by each of two patterns. This total is the sum of the per-pattern
  // counts checked below.
  EXPECT_EQ(doc["mismatches"], 2);
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["interrupted"], false);
  EXPECT_EQ(doc["timed_out"], false);
  ASSERT_EQ(doc["patterns"].size(), 2u);
  uint8_t random[4096];
  // The tool's own generator supplies the expected byte, with pass 0 standing for the pass
  // reported as 1. The buffer covers the whole 4 KiB region so that index 0x101 is also the node
  // offset.
  FillPattern(kPatternRandom, 0, 0, 7, random, sizeof random);
  const uint8_t expected[] = {0x01, random[0x101]};
  for (size_t i = 0; i < 2; i++) {
    const Json& p = doc["patterns"][i];
    EXPECT_EQ(p["name"], i == 0 ? "address" : "random");
    EXPECT_EQ(p["passed"], false);
    EXPECT_EQ(p["mismatches"], 1);
    // A wrong byte is not a failed request: both transfers completed in full, and `passed` is
    // false because of the mismatch alone.
    EXPECT_EQ(p["failed_requests"], 0);
    // A write and a read of 4 KiB: 2 x (4 us + 4.096 us).
    EXPECT_DOUBLE_EQ(p["seconds"].get<double>(), 16.192e-6);
    ASSERT_EQ(p["first_mismatches"].size(), 1u);
    const Json& m = p["first_mismatches"][0];
    EXPECT_EQ(m["pass"], 1);
    EXPECT_EQ(m["offset"], 0x101);
    EXPECT_EQ(m["expected"], expected[i]);
    EXPECT_EQ(m["got"], 0x5a);
    // The XOR is done in int, so it is cut back to a byte. For the address pattern 0x01 ^ 0x5a is
    // 0x5b, and the loop below turns that into [0,1,3,4,6].
    uint8_t x = (uint8_t)(expected[i] ^ 0x5a);
    EXPECT_EQ(m["xor"], x);
    Json bits = Json::array();
    for (int b = 0; b < 8; b++)
      if (x & (1 << b)) bits.push_back(b);
    EXPECT_EQ(m["bits"], bits);
  }
  // Passing, the document says so.
  sim::Reset();
  // Run on control with the default 64 KiB, which fills that node exactly: a region starting at
  // 0x10000 is expected to be past its end in TheLogsEndSaysWhyTheTestStopped.
  run = RunPerf({}, {"memtest", "control", "--json", json});
  EXPECT_EQ(run.status, 0);
  doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["status"], 0);
  EXPECT_EQ(doc["mismatches"], 0);
  EXPECT_EQ(doc["seed"], 0x6b646d61);
  ASSERT_EQ(doc["patterns"].size(), 4u);
  for (const Json& p : doc["patterns"]) {
    EXPECT_EQ(p["passed"], true);
    // A pattern with nothing to report still has the key, holding an empty array and not null, so
    // a reader can loop over it without a check.
    EXPECT_EQ(p["first_mismatches"], Json::array());
  }
}

TEST_F(Memtest, TheJunitReportHasACasePerPattern) {
  std::vector<std::string> card = kLink;
  // The cell is stuck at 0x00, which is what walking ones puts there: word 0xc0 holds bit 0, so
  // its byte 1 is 0. Only the address pattern, expecting 0x03 at 0x301, can see the fault. That
  // 0x03 also shows it counts from the node's start; counted from the region's, it would be 0x01.
  card.insert(card.end(), {"--corrupt", "user=0x301:0x00"});
  ToolRun run = RunPerf(card, {"memtest", "user", "--patterns", "walking-ones,address", "--offset",
                               "0x200", "--size", "4Ki", "--junit", "-"});
  EXPECT_EQ(run.status, 1);
  // The report takes standard output; the lines go to standard error.
  EXPECT_EQ(run.err.substr(0, Head("user").size()), Head("user"));
  // The suite's time is replaced by T before the comparison, but the cases keep theirs: two
  // requests of 8.096 us make 16.192 us, printed to six decimals as 0.000016.
  EXPECT_EQ(JunitWithoutRunFacts(run.out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
            "  <testsuite name=\"kdma_perf.memtest\" tests=\"2\" failures=\"1\" errors=\"0\" "
            "skipped=\"0\" time=\"T\">\n"
            "    <testcase name=\"walking-ones\" classname=\"kdma_perf.memtest.user\" "
            "time=\"0.000016\"/>\n"
            "    <testcase name=\"address\" classname=\"kdma_perf.memtest.user\" "
            "time=\"0.000016\">\n"
            "      <failure message=\"pass 1 at 0x301: expected 0x03, got 0x00, differing 0x03 "
            "(bits 0,1)\">1 mismatching bytes, 0 failed requests; seed 0x6b646d61</failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n</testsuites>\n");
}

TEST_F(Memtest, ARequestOverItsLimitEndsTheTest) {
  const std::string json = TestDir() + "/hang.json";
  // The first read is walking-ones' and completes in full; the second, walking-zeros', hangs. That
  // puts the stop between one finished pattern and one cut short.
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "user=65536,hang"},
                        {"memtest", "user", "--timeout", "200", "--json", json});
  EXPECT_EQ(run.status, 1);
  // The pattern the time limit cut short is reported, incomplete.
  EXPECT_EQ(run.out, Head("user") + Plan("0x0", "64 KiB", 1, kAll) +
                         "walking-ones   pass 1: 0 mismatching bytes so far, 942.5 MB/s\n"
                         "walking-ones   PASS, 0 mismatching bytes\n"
                         "walking-zeros  FAIL, 0 mismatching bytes; incomplete, 0 of 1 passes\n" +
                         Summary(false, 1, 4, 0));
  // The limit gives two lines: the request that ran over it, then the pattern and pass where the
  // test stopped. Later patterns are not tried, unlike after a failed write.
  EXPECT_EQ(run.err, "Error: ReadFile from device " + NodePath("user") +
                         " did not complete within 200 ms\n"
                         "Stopped at walking-zeros, pass 1: a request ran over the 200 ms limit\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["complete"], false);
  // `timed_out` says that the limit was passed, `stuck` that the request could not be ended even
  // then. A hanging read gives way to cancellation, so only the first is true.
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["status"], 1);
  // Two entries although four patterns were asked for: the JSON lists the patterns that were
  // started, and the summary line alone counts the other two.
  ASSERT_EQ(doc["patterns"].size(), 2u);
  EXPECT_EQ(doc["patterns"][0]["complete"], true);
  EXPECT_EQ(doc["patterns"][1]["name"], "walking-zeros");
  EXPECT_EQ(doc["patterns"][1]["complete"], false);
  EXPECT_EQ(doc["patterns"][1]["passes"], 0);
}

TEST_F(Memtest, ARequestOverItsLimitIsNamedByItsDirection) {
  // A write that hangs is a WriteFile over the limit, at any depth.
  for (const char* depth : {"1", "4"}) {
    SCOPED_TRACE(depth);
    ToolRun run = RunPerf({"--writes", "user=hang"}, {"memtest", "user", "--patterns", "address",
                                                      "--timeout", "200", "--iodepth", depth});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: WriteFile to device " + NodePath("user") +
                           " did not complete within 200 ms\n"
                           "Stopped at address, pass 1: a request ran over the 200 ms limit\n");
    sim::Reset();
  }
}

TEST_F(Memtest, ARequestOverItsLimitFailedInTheJsonMetricsAndLog) {
  // Pass 1 of walking-ones and walking-zeros, then address's write, whose
  // read hangs until the limit cancels it or stays in the driver past
  // that. It failed, as a run's transfer over its limit does; the write
  // before it moved its 64 KiB. The lines stay as they were.
  const struct {
    const char* reads;
    std::string failure;
  } cases[] = {
      {"user=65536,65536,hang",
       "pass 1: the read at 0x0 failed with error 995 (the request was cancelled) after 0 of "
       "65536 bytes"},
      {"user=65536,65536,stuck",
       "pass 1: the read at 0x0 ran over the time limit; 0 of 65536 bytes moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    const std::string dir = TestDir(), json = dir + "/limit.json", log = dir + "/limit.log",
                      metrics = dir + "/limit.prom";
    // The counts below expect exactly one failure and one end line, so a log left by the case
    // before must not still be there if the tool adds to it.
    std::remove(log.c_str());
    std::vector<std::string> card = kLink;
    card.insert(card.end(), {"--reads", c.reads});
    ToolRun run = RunPerfChild(card, {"memtest", "user", "--passes", "2", "--timeout", "200",
                                      "--json", json, "--metrics", metrics, "--log", log});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        CountLinesWith(run.err, "Stopped at address, pass 1: a request ran over the 200 ms limit"),
        1u)
        << run.err;
    // The read's failure goes into the reports and the log; on standard error the Stopped line
    // alone stands for it.
    EXPECT_EQ(CountLinesWith(run.err, "pass 1: the read"), 0u) << run.err;
    EXPECT_EQ(CountLinesWith(run.out,
                             "address        FAIL, 0 mismatching bytes; incomplete, 0 "
                             "of 2 passes"),
              1u)
        << run.out;
    Json doc = Json::parse(ReadBytes(json));
    ASSERT_EQ(doc["patterns"].size(), 3u);
    EXPECT_EQ(doc["patterns"][0]["failed_requests"], 0);
    EXPECT_EQ(doc["patterns"][2]["failed_requests"], 1);
    EXPECT_EQ(doc["patterns"][2]["request_failure"], c.failure);
    // Two passes of a write and a read, then address's write.
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_transfers_total", "user"), "5");
    // The read that failed adds neither a transfer nor bytes: 5 x 65536 is 327680, and it appears
    // only in the failed counter.
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_bytes_total", "user"), std::to_string(5 * 65536));
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_failed_total", "user"), "1");
    std::vector<Json> failures = LogLinesOf(log, "failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["pattern"], "address");
    EXPECT_EQ(failures[0]["message"], c.failure);
    std::vector<Json> ends = LogLinesOf(log, "end");
    ASSERT_EQ(ends.size(), 1u);
    // The log's end line carries the same array as the JSON document, so the two can't disagree
    // about a pattern.
    EXPECT_EQ(ends[0]["summary"]["patterns"], doc["patterns"]);
  }
}

TEST_F(Memtest, TheLogsEndSaysWhyTheTestStopped) {
  // As its Stopped line says it, and the JSON's `stopped` names it.
  std::vector<std::string> corrupt = kLink;
  corrupt.insert(corrupt.end(), {"--corrupt", "user=0x10:0x5a"});
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    // Held as Json so that a case can expect null as well as a string: the last run stops for no
    // reason of its own, and fails on its findings alone.
    Json stopped;
    Json ending;
  } cases[] = {
      {corrupt,
       {"memtest", "user", "--size", "4Ki", "--passes", "5", "--max-errors", "3"},
       "max_errors",
       "--max-errors 3 reached"},
      {kLink,
       {"memtest", "user", "--offset", "0xff000", "--size", "8Ki"},
       "past_end",
       "the node ends at 0x100000, inside the region"},
      {kLink,
       {"memtest", "control", "--offset", "0x10000", "--size", "4Ki"},
       "past_end",
       "the region starts at or past the node's end"},
      {kLink,
       {"memtest", "user", "--size", "1Mi", "--passes", "0", "--time", "3ms"},
       "time",
       "--time 0.003 s was up before every pattern ran"},
      {corrupt, {"memtest", "user", "--size", "4Ki"}, nullptr, nullptr},
  };
  // With --max-errors 3 the cell at 0x10 is wrong once for each of the first three patterns, so
  // that run ends in pass 1 of address. With --time 3ms two patterns of 2.1 ms each use up the
  // time; nothing mismatched, yet the status is 1 because two patterns never ran.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending.dump());
    const std::string dir = TestDir(), json = dir + "/stopped.json", log = dir + "/stopped.log";
    std::remove(log.c_str());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", json, "--log", log});
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Json::parse(ReadBytes(json))["stopped"], c.stopped);
    std::vector<Json> ends = LogLinesOf(log, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["ending"], c.ending);
    // Null has no Stopped line to look for, and get<std::string> throws on it. The leading ": "
    // ties the text to the end of "Stopped at PATTERN, pass N".
    if (!c.ending.is_null()) {
      EXPECT_EQ(CountLinesWith(run.err, ": " + c.ending.get<std::string>()), 1u) << run.err;
    }
    sim::Reset();
  }
}

TEST_F(Memtest, ThePassesTakeEveryPatternInTurn) {
  // Pass 1 of each pattern, then pass 2 of each: the card ends holding the
  // last pattern's second pass.
  std::vector<std::string> card = kLink;
  card.insert(card.end(), {"--corrupt", "user=0x10:0x5a"});
  // --show 0 drops the lines with each mismatch's offset and values but not the counts, which
  // leaves the order of the passes easy to read.
  ToolRun run = RunPerf(card, {"memtest", "user", "--size", "4Ki", "--patterns", "random,address",
                               "--passes", "2", "--show", "0"});
  EXPECT_EQ(run.status, 1);
  // Each pattern keeps its own running count, 1 and then 2, and the summary adds them up to 4.
  // Moving 8192 bytes in 16.192 us gives 505.9 MB/s.
  EXPECT_EQ(run.out, Head("user") + Plan("0x0", "4 KiB", 2, "random,address") +
                         "random         pass 1: 1 mismatching bytes so far, 505.9 MB/s\n"
                         "address        pass 1: 1 mismatching bytes so far, 505.9 MB/s\n"
                         "random         pass 2: 2 mismatching bytes so far, 505.9 MB/s\n"
                         "address        pass 2: 2 mismatching bytes so far, 505.9 MB/s\n"
                         "random         FAIL, 2 mismatching bytes\n"
                         "address        FAIL, 2 mismatching bytes\n" +
                         Summary(false, 0, 2, 4));
  // The comparison takes in offset 0x10, so the stuck cell has to change what a read returns and
  // leave the byte held by the node as it was written.
  EXPECT_TRUE(UserHolds(kPatternAddress, 1, 4096));
}

TEST_F(Memtest, MaxErrorsEndsTheTestOnceThatManyBytesMismatched) {
  // One stuck cell: a mismatching byte a pass. With 3 allowed, the third
  // pass ends the test, the patterns reached reported as they stand.
  const std::string json = TestDir() + "/max.json";
  std::vector<std::string> card = kLink;
  card.insert(card.end(), {"--corrupt", "user=0x10:0x5a"});
  ToolRun run =
      RunPerf(card, {"memtest", "user", "--size", "4Ki", "--patterns", "walking-ones,address",
                     "--passes", "1000", "--show", "0", "--max-errors", "3", "--json", json});
  EXPECT_EQ(run.status, 1);
  // The limit counts over the patterns together: 1 + 1 after pass 1, and walking-ones' second pass
  // makes 3. That pass is finished and printed before the stop, so it counts among the "2 of
  // 1000".
  EXPECT_EQ(run.out,
            Head("user") + Plan("0x0", "4 KiB", 1000, "walking-ones,address") +
                "walking-ones   pass 1: 1 mismatching bytes so far, 505.9 MB/s\n"
                "address        pass 1: 1 mismatching bytes so far, 505.9 MB/s\n"
                "walking-ones   pass 2: 2 mismatching bytes so far, 505.9 MB/s\n"
                "walking-ones   FAIL, 2 mismatching bytes; incomplete, 2 of 1000 passes\n"
                "address        FAIL, 1 mismatching bytes; incomplete, 1 of 1000 passes\n" +
                Summary(false, 0, 2, 3));
  EXPECT_EQ(run.err, "Stopped at walking-ones, pass 2: --max-errors 3 reached\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["settings"]["max_errors"], 3);
  EXPECT_EQ(doc["stopped"], "max_errors");
  EXPECT_EQ(doc["complete"], false);
  EXPECT_EQ(doc["mismatches"], 3);
  EXPECT_EQ(doc["patterns"][0]["passes"], 2);
  EXPECT_EQ(doc["patterns"][1]["passes"], 1);
  EXPECT_EQ(doc["status"], 1);
  // Stopped in the first pass: the pattern it never reached is skipped, by
  // the limit, in the JUnit report.
  sim::Reset();
  const std::string xml = TestDir() + "/max.xml";
  // With a limit of 1, walking-ones' first pass is already enough, so address is never started.
  run = RunPerf(card, {"memtest", "user", "--size", "4Ki", "--patterns", "walking-ones,address",
                       "--passes", "3", "--max-errors", "1", "--quiet", "--junit", xml});
  EXPECT_EQ(run.status, 1);
  const std::string report = ReadBytes(xml);
  EXPECT_NE(report.find("tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"1\""), std::string::npos)
      << report;
  EXPECT_NE(report.find("1 mismatching bytes, 0 failed requests; incomplete, 1 of 3 passes; seed "
                        "0x6b646d61</failure>"),
            std::string::npos)
      << report;
  // Skipped, not failed, since the fault already found explains why address did not run. When
  // --time runs out first, the endless tests expect a failure for such a pattern, as nothing else
  // would make the report fail.
  EXPECT_NE(report.find("<testcase name=\"address\" classname=\"kdma_perf.memtest.user\" "
                        "time=\"0.000000\">\n      <skipped message=\"not reached: --max-errors 1 "
                        "reached\"/>"),
            std::string::npos)
      << report;
  // Without mismatches the limit is never reached.
  sim::Reset();
  // Status 0 and an empty standard error together show that merely giving the limit does not make
  // a run count as stopped.
  run = RunPerf(kLink, {"memtest", "user", "--size", "4Ki", "--patterns", "address", "--passes",
                        "3", "--max-errors", "1", "--quiet"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(Memtest, UsageErrors) {
  // Each case pairs a command line with the message between "Error: " and the hint about --help.
  // The ranges include their ends, so 1000001 is the first count of passes refused, and 0 is
  // allowed because it means no fixed number. Negative numbers are refused and not wrapped into
  // huge unsigned ones, and an offset takes no "4k" although --size takes "4Ki".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"memtest", "c2h_0"},
       "NODE must be a memory node such as user or control, not the DMA channel c2h_0"},
      {{"memtest", "user", "--patterns", "walking-ones,stripes"},
       "--patterns walking-ones,stripes: expected all or a comma-separated list of "
       "walking-ones, walking-zeros, address, random"},
      {{"memtest", "user", "--passes", "1000001"},
       "--passes: 1000001 is not a whole number from 0 to 1000000"},
      {{"memtest", "user", "--passes", "2", "--time", "10s"},
       "--time runs pass after pass for that long: it takes --passes 0, not --passes 2"},
      {{"memtest"}, "memtest needs its NODE"},
      {{"memtest", "user", "--offset", "-16"},
       "--offset: -16 is not a whole number from 0 to 18446744073709551615"},
      {{"memtest", "user", "--offset", "4k"},
       "--offset: 4k is not a whole number from 0 to 18446744073709551615"},
      {{"memtest", "user", "--max-errors", "-1"},
       "--max-errors: -1 is not a whole number from 0 to 18446744073709551615"},
      {{"memtest", "user", "--seed", "x"},
       "--seed: x is not a whole number from 0 to 18446744073709551615"},
      {{"memtest", "user", "--show", "1e3"}, "--show: 1e3 is not a whole number from 0 to 1000000"},
      {{"memtest", "user", "--patterns"}, "--patterns needs a value"},
      {{"memtest", "user", "--min", "64"}, "memtest has no option --min"},
      {{"memtest", "user", "--json", "-", "--junit", "-"},
       "only one of --json and --junit can be -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    ToolRun run = RunPerf({}, c.first);
    // Status 2 means that no test was run, which a script can tell from 1, a test that ran and
    // failed. Standard output stays empty so that nothing reading it takes the error for a report.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.second + "\nRun with --help for more information.\n");
  }
}

TEST_F(Memtest, ANodeThatCannotBeOpenedIsASetUpFailure) {
  // The node is opened before the heading is printed, so standard output stays empty. The status
  // is 2 as for a usage error, but without the hint about --help, since the command line was fine.
  ToolRun run = RunPerf({"--open-error", "user=5"}, {"memtest", "user"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: cannot open " + NodePath("user") + ": error 5 (access denied)\n");
}

TEST_F(Memtest, TheHelpSaysWhyTheSizeIs64KiB) {
  ToolRun run = RunPerf({}, {"memtest", "--help"});
  EXPECT_EQ(run.status, 0);
  // Only this sentence is matched, so the rest of the help text can change without touching the
  // test; a new default size can't.
  EXPECT_NE(run.out.find("The driver cannot be asked a node's size: the default is 64 KiB"),
            std::string::npos);
}

}  // namespace
