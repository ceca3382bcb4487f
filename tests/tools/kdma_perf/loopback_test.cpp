// kdma_perf loopback on the simulated card's loopback (--loopback): the
// stream back as sent, a corrupted byte at its stream offset, a read-back
// that ends short, a writer whose requests fail (the reader stops with
// it), a card that returns nothing ended by --timeout, the report of a
// stuck read, the JSON, JUnit, log and metrics, and the command line's
// errors. The reads
// return what the buffer holds at the time, so the figures vary from run
// to run and only the counts are asserted.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_card.h"
#include "support/perf_reports.h"
#include "support/perf_run.h"
#include "support/transcript.h"
#include "tools/kdma_perf/patterns.h"
#include "tools/kdma_perf/perf_main.h"

namespace {

using Json = nlohmann::json;

class Loopback : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kSeed = "0x6b646d61";

std::string Head() { return "loopback: h2c_0 -> c2h_0 on " + DevicePath() + "\n"; }

// The lines with their figures taken out.
std::string WithoutFigures(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex(" in [0-9.]+ s: [0-9.]+ MB/s"), " in T");
  out = std::regex_replace(out, std::regex("latency: min .*"), "latency: L");
  return std::regex_replace(out, std::regex("time=\"[0-9.]+\""), "time=\"T\"");
}

// Byte `at` of the stream: block at / size, made as the tool makes it.
uint8_t StreamByte(uint64_t size, uint64_t at) {
  std::vector<uint8_t> block(size);
  FillPattern(kPatternRandom, 0, (uint32_t)(at / size), 0x6b646d61, block.data(), block.size());
  return block[at % size];
}

// The line of the byte at stream offset 70000 (block 2 of 64 KiB) that
// the card gives as 0x5a.
std::string MismatchAt70000(uint8_t expected) {
  const uint8_t x = expected ^ 0x5a;
  std::string bits;
  for (int b = 0; b < 8; b++)
    if (x & (1 << b)) bits += (bits.empty() ? "" : ",") + std::to_string(b);
  char line[160];
  snprintf(line, sizeof line,
           "  block 2 at stream offset 0x11170: expected 0x%02x, got 0x5a, differing 0x%02x "
           "(bits %s)\n",
           expected, x, bits.c_str());
  return line;
}

TEST_F(Loopback, TheStreamComesBackAsSent) {
  // A buffer smaller than a block: every block waits for its reader.
  ToolRun run = RunPerf({"--loopback", "h2c_0=c2h_0", "--loopback-depth", "3000"},
                        {"loopback", "h2c_0:c2h_0", "--count", "20", "--size", "4Ki"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(WithoutFigures(run.out),
            Head() + "blocks of 4 KiB, 20 blocks, seed " + kSeed +
                "\n"
                "written:  20 blocks, 81920 bytes in T\n"
                "read:     20 blocks, 81920 bytes in T\n"
                "latency: L\n"
                "loopback: PASS, 20 of 20 blocks back as sent, 0 mismatching bytes; replay with "
                "--seed " +
                kSeed + "\n");
}

TEST_F(Loopback, ForATimeEveryBlockSentIsReadBack) {
  const std::string json = TestDir() + "/time.json";
  ToolRun run = RunPerf({"--loopback", "h2c_0=c2h_0"},
                        {"loopback", "h2c_0:c2h_0", "--time", "0.01", "--json", json});
  EXPECT_EQ(run.status, 0);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_GT(doc["written"]["blocks"].get<uint64_t>(), 0u);
  EXPECT_EQ(doc["written"]["blocks"], doc["read"]["blocks"]);
  EXPECT_EQ(doc["read"]["bytes"], doc["read"]["blocks"].get<uint64_t>() * 65536);
  EXPECT_TRUE(doc["settings"]["count"].is_null());
  EXPECT_EQ(doc["settings"]["time"], 0.01);
}

TEST_F(Loopback, ACorruptedByteIsFoundAtItsStreamOffset) {
  const std::string json = TestDir() + "/corrupt.json";
  ToolRun run = RunPerf({"--loopback", "h2c_0=c2h_0", "--corrupt", "c2h_0=70000:0x5a"},
                        {"loopback", "h2c_0:c2h_0", "--count", "10", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  const uint8_t expected = StreamByte(65536, 70000);
  ASSERT_NE(expected, 0x5a);
  const uint8_t x = expected ^ 0x5a;
  const std::string line = MismatchAt70000(expected);
  EXPECT_EQ(WithoutFigures(run.out),
            Head() + "blocks of 64 KiB, 10 blocks, seed " + kSeed +
                "\n"
                "written:  10 blocks, 655360 bytes in T\n"
                "read:     10 blocks, 655360 bytes in T\n"
                "latency: L\n" +
                line +
                "loopback: FAIL, 9 of 10 blocks back as sent, 1 mismatching bytes; replay "
                "with --seed " +
                kSeed + "\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["command"], "loopback");
  EXPECT_EQ(doc["h2c"], "h2c_0");
  EXPECT_EQ(doc["c2h"], "c2h_0");
  EXPECT_EQ(doc["seed"], 0x6b646d61);
  EXPECT_EQ(doc["mismatches"], 1);
  EXPECT_EQ(doc["mismatched_blocks"], 1);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["first_mismatches"].size(), 1u);
  const Json& m = doc["first_mismatches"][0];
  EXPECT_EQ(m["block"], 2);
  EXPECT_EQ(m["offset"], 70000);
  EXPECT_EQ(m["expected"], expected);
  EXPECT_EQ(m["got"], 0x5a);
  EXPECT_EQ(m["xor"], x);
  EXPECT_EQ(doc["read"]["blocks"], 10);
  EXPECT_EQ(doc["written"]["blocks"], 10);
  EXPECT_TRUE(doc["latency_us"].is_object());
}

TEST_F(Loopback, AReadBackThatEndsShortIsComparedButNeitherCountedNorTimed) {
  // Without --loopback the channel's reads bring the card's own bytes,
  // not the stream: every block mismatches. A read that ends on an empty
  // completion leaves poison where its bytes did not come.
  const struct {
    std::vector<std::string> reads;
    std::vector<std::string> args;
    std::string warning;
    std::string lines;  // the read's and the latency's
    std::string summary;
    uint64_t read, short_blocks, latencies;
  } cases[] = {
      {{"--reads", "c2h_0=0,0,0"},
       {"--count", "3"},
       "block 1: the read-back ended short after 0 of 65536 bytes",
       "blocks of 64 KiB, 3 blocks, seed " + kSeed +
           "\n"
           "written:  3 blocks, 196608 bytes in T\n"
           "read:     0 blocks, 0 bytes in T\n"
           "latency: none, no transfer succeeded\n",
       "0 of 3 blocks back as sent, 196608 mismatching bytes",
       0,
       3,
       0},
      {{"--reads", "c2h_0=64,32,0"},
       {"--count", "3", "--size", "64"},
       "block 2: the read-back ended short after 32 of 64 bytes",
       "blocks of 64 B, 3 blocks, seed " + kSeed +
           "\n"
           "written:  3 blocks, 192 bytes in T\n"
           "read:     2 blocks, 160 bytes in T\n"
           "latency: L\n",
       "0 of 3 blocks back as sent, ",
       2,
       1,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    const std::string dir = TestDir(), json = dir + "/short.json", log = dir + "/short.log",
                      metrics = dir + "/short.prom";
    std::remove(log.c_str());
    std::vector<std::string> args = {"loopback", "h2c_0:c2h_0", "--show", "0",         "--json",
                                     json,       "--log",       log,      "--metrics", metrics};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunPerf(c.reads, args);
    EXPECT_EQ(run.status, 1);
    // Said once, for the first block it happened to.
    EXPECT_EQ(run.err, "Warning: " + c.warning + "\n");
    EXPECT_EQ(WithoutFigures(run.out).substr(0, Head().size() + c.lines.size()), Head() + c.lines);
    EXPECT_EQ(CountLinesWith(run.out, "loopback: FAIL, " + c.summary), 1u) << run.out;
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["read"]["blocks"], c.read);
    EXPECT_EQ(doc["read"]["short_blocks"], c.short_blocks);
    EXPECT_EQ(doc["read"]["failed_requests"], 0);
    EXPECT_EQ(doc["mismatched_blocks"], 3);
    EXPECT_EQ(doc["latency_us"].is_null(), c.latencies == 0);
    // The latency is of the blocks that came back whole.
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_latency_seconds_count", "c2h_0"),
              std::to_string(c.latencies));
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_transfers_total", "c2h_0"), std::to_string(c.read));
    std::vector<Json> failures = LogLinesOf(log, "failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["node"], "c2h_0");
    EXPECT_EQ(failures[0]["message"], c.warning);
    sim::Reset();
  }
}

TEST_F(Loopback, TheJunitReportHasOneCase) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--loopback", "h2c_0=c2h_0"},
       "    <testcase name=\"h2c_0:c2h_0\" classname=\"kdma_perf.loopback\" time=\"T\"/>\n"},
      {{"--loopback", "h2c_0=c2h_0", "--corrupt", "c2h_0=5:0"},
       "    <testcase name=\"h2c_0:c2h_0\" classname=\"kdma_perf.loopback\" time=\"T\">\n"
       "      <failure message=\"block 1 at stream offset 0x5: expected 0x" +
           [] {
             char hex[8];
             snprintf(hex, sizeof hex, "%02x", StreamByte(1024, 5));
             return std::string(hex);
           }() +
           ", got 0x00, differing 0x" +
           [] {
             char hex[8];
             snprintf(hex, sizeof hex, "%02x", StreamByte(1024, 5));
             return std::string(hex);
           }() +
           " (bits BITS)\">3 blocks written, 3 read back; 1 mismatching bytes in 1 blocks; seed "
           "0x6b646d61</failure>\n"
           "    </testcase>\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = RunPerf(
        c.first, {"loopback", "h2c_0:c2h_0", "--count", "3", "--size", "1Ki", "--junit", "-"});
    bool failing = c.first.size() > 2;
    EXPECT_EQ(run.status, failing ? 1 : 0);
    std::string out = std::regex_replace(WithoutFigures(JunitWithoutRunFacts(run.out)),
                                         std::regex("bits [0-9,]+"), "bits BITS");
    EXPECT_EQ(out, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n") +
                       "  <testsuite name=\"kdma_perf.loopback\" tests=\"1\" failures=\"" +
                       (failing ? "1" : "0") + "\" errors=\"0\" skipped=\"0\" time=\"T\">\n" +
                       c.second + "  </testsuite>\n</testsuites>\n");
    // The human lines go to standard error.
    EXPECT_EQ(run.err.substr(0, Head().size()), Head());
    sim::Reset();
  }
}

TEST_F(Loopback, AFailedWriteEndsTheReader) {
  // The reader waits for a block the writer announced and never sent: the
  // failed write cancels that read, with no time limit to end it. In a
  // child process, so that a reader left waiting fails the test by the
  // bound rather than hanging it.
  const struct {
    std::string writes;
    std::string failure;
    std::string figures;
  } cases[] = {
      {"h2c_0=e5", "block 1: the write failed with error 5 (access denied) after 0 of 64 bytes",
       "written:  0 blocks, 0 bytes in T\n"
       "read:     0 blocks, 0 bytes in T\n"
       "latency: none, no transfer succeeded\n"
       "loopback: FAIL, 0 of 0 blocks back as sent"},
      {"h2c_0=64,e31",
       "block 2: the write failed with error 31 (the device failed the request) after 0 of 64 "
       "bytes",
       "written:  1 blocks, 64 bytes in T\n"
       "read:     1 blocks, 64 bytes in T\n"
       "latency: L\n"
       "loopback: FAIL, 1 of 1 blocks back as sent"},
      {"h2c_0=32,e31",
       "block 1: the write failed with error 31 (the device failed the request) after 32 of 64 "
       "bytes",
       "written:  0 blocks, 32 bytes in T\n"
       "read:     0 blocks, 0 bytes in T\n"
       "latency: none, no transfer succeeded\n"
       "loopback: FAIL, 0 of 0 blocks back as sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writes);
    ToolRun run = RunPerfChild({"--loopback", "h2c_0=c2h_0", "--writes", c.writes},
                               {"loopback", "h2c_0:c2h_0", "--size", "64", "--count", "5"}, 10000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: " + c.failure + "\n");
    EXPECT_EQ(WithoutFigures(run.out),
              Head() + "blocks of 64 B, 5 blocks, seed " + kSeed + "\n" + c.figures +
                  ", 0 mismatching bytes; replay with --seed " + kSeed + "\n");
  }
}

TEST_F(Loopback, AFailedReadEndsTheWriter) {
  // The card takes no more of the stream once its buffer is full: the
  // writer waits in the driver for room the failed reader will never
  // make, so the failed read cancels that write, with no time limit to end
  // it. The cancelled write is not a failure of its own. In a child
  // process, so that a writer left waiting fails the test by the bound.
  const std::string json = TestDir() + "/read_failed.json";
  ToolRun run = RunPerfChild(
      {"--loopback", "h2c_0=c2h_0", "--loopback-depth", "8192", "--reads", "c2h_0=4096,e1117"},
      {"loopback", "h2c_0:c2h_0", "--size", "4096", "--count", "100000", "--json", json}, 10000);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: block 2: the read failed with error 1117 (the device reported an I/O "
            "error) after 0 of 4096 bytes\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["interrupted"], false);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["read"]["blocks"], 1);
  EXPECT_EQ(doc["read"]["failed_requests"], 1);
  EXPECT_EQ(doc["written"]["failed_requests"], 0);
  EXPECT_EQ(doc["written"]["request_failure"], nullptr);
}

TEST_F(Loopback, ACardThatReturnsNothingEndsByTheTimeLimit) {
  // The c2h channel's reads hang; the writer fills the buffer and waits.
  const std::string json = TestDir() + "/nothing.json";
  ToolRun run =
      RunPerf({"--loopback", "h2c_0=c2h_0", "--loopback-depth", "65536", "--reads", "c2h_0=hang"},
              {"loopback", "h2c_0:c2h_0", "--count", "4", "--timeout", "200", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(CountLinesWith(run.err,
                           "Stopped after 1 blocks written, 0 read back: a request ran "
                           "over the 200 ms limit"),
            1u);
  EXPECT_GE(CountLinesWith(run.err, "did not complete within 200 ms"), 1u);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["written"]["blocks"], 1);
  EXPECT_EQ(doc["read"]["blocks"], 0);
}

TEST_F(Loopback, AReadOverItsLimitFailedInTheJsonJunitMetricsAndLog) {
  // The writer's ten blocks go; the reader's first read hangs until the
  // limit cancels it, or stays in the driver past that. Either failed, as
  // a run's transfer over its limit does; the lines stay as they were.
  const struct {
    const char* reads;
    std::string failure;
  } cases[] = {
      {"c2h_0=hang",
       "block 1: the read failed with error 995 (the request was cancelled) after 0 of 65536 "
       "bytes"},
      {"c2h_0=stuck", "block 1: the read ran over the time limit; 0 of 65536 bytes moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    const std::string dir = TestDir(), json = dir + "/limit.json", log = dir + "/limit.log",
                      metrics = dir + "/limit.prom", xml = dir + "/limit.xml";
    std::remove(log.c_str());
    ToolRun run =
        RunPerfChild({"--rate", "1000", "--latency-us", "4", "--reads", c.reads},
                     {"loopback", "h2c_0:c2h_0", "--count", "10", "--timeout", "200", "--json",
                      json, "--log", log, "--metrics", metrics, "--junit", xml});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(CountLinesWith(run.err,
                             "Stopped after 10 blocks written, 0 read back: a request ran "
                             "over the 200 ms limit"),
              1u)
        << run.err;
    EXPECT_EQ(CountLinesWith(run.err, "block 1"), 0u) << run.err;
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["read"]["failed_requests"], 1);
    EXPECT_EQ(doc["read"]["request_failure"], c.failure);
    EXPECT_EQ(doc["written"]["failed_requests"], 0);
    EXPECT_EQ(doc["written"]["blocks"], 10);
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_failed_total", "c2h_0"), "1");
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_failed_total", "h2c_0"), "0");
    EXPECT_EQ(MetricOf(metrics, "kdma_perf_transfers_total", "h2c_0"), "10");
    std::vector<Json> failures = LogLinesOf(log, "failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["node"], "c2h_0");
    EXPECT_EQ(failures[0]["message"], c.failure);
    std::vector<Json> ends = LogLinesOf(log, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["summary"]["read"], doc["read"]);
    EXPECT_EQ(CountLinesWith(ReadBytes(xml), "<error message=\"" + c.failure + "\">"), 1u)
        << ReadBytes(xml);
  }
}

TEST_F(Loopback, AReadStuckInTheDriverEndsTheProcessAfterTheReport) {
  // The writer's blocks fit in the buffer; the read never returns, even
  // cancelled: the report of what ran, then the end of the process.
  const std::string json = TestDir() + "/stuck.json";
  ToolRun run =
      RunPerfChild({"--loopback", "h2c_0=c2h_0", "--reads", "c2h_0=stuck"},
                   {"loopback", "h2c_0:c2h_0", "--count", "3", "--timeout", "100", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(CountLinesWith(run.err, "c2h_0 is stuck in the driver; ending the run"), 1u);
  EXPECT_EQ(CountLinesWith(run.err, "Stopped after 3 blocks written, 0 read back"), 1u);
  EXPECT_EQ(CountLinesWith(run.out, "read:     0 blocks, 0 bytes in 0.000000 s: 0.0 MB/s"), 1u);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["stuck"], true);
  EXPECT_EQ(doc["written"]["blocks"], 3);
  EXPECT_EQ(doc["read"]["blocks"], 0);
  EXPECT_EQ(doc["read"]["seconds"], 0.0);
  EXPECT_EQ(doc["status"], 1);
}

TEST_F(Loopback, TheStuckReportReadsTheFiguresWhileTheWriterGoesOn) {
  // The read stays in the driver while the writer still sends blocks: the
  // report, on the guard's thread, reads the figures the writer changes
  // (under ThreadSanitizer, a race there ends the child with its report).
  // The limit leaves the first write the time to lay out the card's
  // buffer, which is slow under the sanitizer.
  const std::string json = TestDir() + "/going.json";
  ToolRun run = RunPerfChild(
      {"--loopback", "h2c_0=c2h_0", "--loopback-depth", "67108864", "--reads", "c2h_0=stuck"},
      {"loopback", "h2c_0:c2h_0", "--size", "64", "--time", "30", "--timeout", "1000", "--json",
       json});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(CountLinesWith(run.err, "c2h_0 is stuck in the driver; ending the run"), 1u);
  EXPECT_EQ(CountLinesWith(run.err, " read back: a request ran over the 1000 ms limit"), 1u);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_GT(doc["written"]["blocks"], 0);
  EXPECT_EQ(doc["read"]["blocks"], 0);
  EXPECT_EQ(doc["status"], 1);
}

TEST_F(Loopback, WithoutACountItRunsUntilInterruptedAndThatIsItsEnd) {
  // Sent until Ctrl-C: the interrupt is the planned end, so a clean stream
  // passes, though the blocks on their way back when it came are not read;
  // a corrupted byte still fails it.
  const struct {
    std::vector<std::string> card;
    int status;
    std::string verdict;
  } cases[] = {
      {{}, 0, "loopback: PASS, "},
      {{"--corrupt", "c2h_0=70000:0x5a"}, 1, "loopback: FAIL, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    const std::string dir = TestDir(), trace = dir + "/soak.trace", json = dir + "/soak.json";
    std::remove(trace.c_str());
    std::vector<std::string> card = {"--loopback", "h2c_0=c2h_0", "--trace", trace};
    card.insert(card.end(), c.card.begin(), c.card.end());
    const std::string xml = dir + "/soak.xml";
    Child child = StartPerfChild(
        card, {"loopback", "h2c_0:c2h_0", "--count", "0", "--json", json, "--junit", xml});
    ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "ReadFile ", 20), SIGINT));
    EXPECT_EQ(child.status, c.status) << child.err;
    EXPECT_EQ(child.out.compare(0, Head().size(), Head()), 0) << child.out;
    EXPECT_EQ(CountLinesWith(child.out, "blocks of 64 KiB until interrupted, seed " + kSeed), 1u);
    EXPECT_EQ(CountLinesWith(child.out, c.verdict), 1u) << child.out;
    EXPECT_EQ(CountLinesWith(child.err, "Interrupted after "), 1u) << child.err;
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["settings"]["count"], 0);
    EXPECT_TRUE(doc["settings"]["time"].is_null());
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["status"], c.status);
    EXPECT_GE(doc["read"]["blocks"].get<uint64_t>(), 19u);
    // The JUnit report agrees with the status: the planned end passes.
    const std::string report = ReadBytes(xml);
    EXPECT_EQ(CountLinesWith(report, c.status == 0 ? "failures=\"0\" errors=\"0\""
                                                   : "failures=\"1\" errors=\"0\""),
              1u)
        << report;
    EXPECT_EQ(CountLinesWith(report, "interrupted"), 0u) << report;
  }
}

TEST_F(Loopback, AnOpenThatDoesNotReturnEndsAtTheLimitOrByAnInterrupt) {
  // The c2h node's open blocks after the h2c node's went: --timeout bounds
  // it, and a stuck one ends the process, as run's opens do; the set-up's
  // line and the document say which. In child processes, so that an open
  // left waiting fails the test by the bound rather than hanging it.
  const std::string opening = "Error: opening " + NodePath("c2h_0");
  const struct {
    const char* stall;
    int status;
    std::string err;
    std::string error;  // the JSON's
  } cases[] = {
      {"c2h_0=hang", 2,
       opening + " did not complete within 200 ms\nError: cannot open " + NodePath("c2h_0") +
           ": error 995 (the request was cancelled)\n",
       "cannot open " + NodePath("c2h_0") + ": error 995 (the request was cancelled)"},
      {"c2h_0=stuck", 1,
       opening + " did not complete within 200 ms\n" + opening +
           " is stuck in the driver; ending the run\n",
       "a request of the set-up is stuck in the driver"},
  };
  const std::string json = TestDir() + "/open.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stall);
    std::remove(json.c_str());
    ToolRun run =
        RunPerfChild({"--loopback", "h2c_0=c2h_0", "--open-stall", c.stall},
                     {"loopback", "h2c_0:c2h_0", "--timeout", "200", "--json", json}, 20000);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["status"], c.status);
    EXPECT_EQ(doc["error"], c.error);
    EXPECT_EQ(doc["timed_out"], true);
    EXPECT_EQ(doc["written"]["blocks"], 0);
  }

  // Without a limit only the interrupt ends it, once the h2c node opened.
  const std::string trace = TestDir() + "/open.trace";
  std::remove(trace.c_str());
  Child child =
      StartPerfChild({"--loopback", "h2c_0=c2h_0", "--open-stall", "c2h_0=hang", "--trace", trace},
                     {"loopback", "h2c_0:c2h_0", "--json", json});
  ASSERT_TRUE(
      InterruptWhen(&child, FileHoldsLines(trace, "CreateFileA", 1), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, "Interrupted during the set-up, before the first transfer\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["error"], "interrupted during the set-up, before the first transfer");
  EXPECT_EQ(doc["interrupted"], true);
}

// Every request of a side at a depth is told: moved whole, failed,
// cancelled at the run's end (or left out behind a failed one), or stuck;
// a read back short too.
void ExpectEveryRequestTold(const Json& way) {
  const uint64_t short_blocks =
      way.contains("short_blocks") ? way["short_blocks"].get<uint64_t>() : 0;
  EXPECT_EQ(way["requests"].get<uint64_t>(),
            way["blocks"].get<uint64_t>() + way["failed_requests"].get<uint64_t>() +
                way["cancelled"].get<uint64_t>() + way["stuck"].get<uint64_t>() + short_blocks)
      << way;
}

TEST_F(Loopback, AtADepthTheStreamIsCheckedInOrder) {
  // Eight writes and eight reads in flight, the lines as at depth 1: a
  // clean stream passes, a corrupted byte is found in its block at its
  // stream offset.
  const uint8_t expected = StreamByte(65536, 70000);
  const std::string line = MismatchAt70000(expected);
  const struct {
    std::vector<std::string> card;
    int status;
    std::string mismatch;
    std::string summary;
  } cases[] = {
      {{}, 0, "", "PASS, 10 of 10 blocks back as sent, 0"},
      {{"--corrupt", "c2h_0=70000:0x5a"}, 1, line, "FAIL, 9 of 10 blocks back as sent, 1"},
  };
  const std::string json = TestDir() + "/depth.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    std::vector<std::string> card = {"--loopback", "h2c_0=c2h_0"};
    card.insert(card.end(), c.card.begin(), c.card.end());
    ToolRun run = RunPerf(
        card, {"loopback", "h2c_0:c2h_0", "--count", "10", "--iodepth", "8", "--json", json});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(WithoutFigures(run.out), Head() + "blocks of 64 KiB, 10 blocks, seed " + kSeed +
                                           "\n"
                                           "written:  10 blocks, 655360 bytes in T\n"
                                           "read:     10 blocks, 655360 bytes in T\n"
                                           "latency: L\n" +
                                           c.mismatch + "loopback: " + c.summary +
                                           " mismatching bytes; replay with --seed " + kSeed +
                                           "\n");
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["settings"]["iodepth"], 8);
    for (const char* way : {"written", "read"}) {
      EXPECT_EQ(doc[way]["requests"], 10) << way;
      EXPECT_EQ(doc[way]["cancelled"], 0) << way;
      EXPECT_EQ(doc[way]["stuck"], 0) << way;
    }
    EXPECT_EQ(doc["first_mismatches"].size(), c.mismatch.empty() ? 0u : 1u);
    sim::Reset();
  }
}

TEST_F(Loopback, ABackendWithoutAQueueRunsOneRequestAtATime) {
  std::string error;
  ASSERT_TRUE(sim::SetUpFromOptions({"--loopback", "h2c_0=c2h_0"}, &error)) << error;
  Backend without = SimBackend();
  without.queue = nullptr;
  const std::string json = TestDir() + "/no_queue.json";
  std::vector<std::string> words = {"kdma_perf", "loopback", "h2c_0:c2h_0", "--count", "3",
                                    "--iodepth", "8",        "--quiet",     "--json",  json};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  ToolRun run = Captured([&] { return PerfMain((int)argv.size(), argv.data(), without); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "  (the sim backend makes one request at a time: --iodepth 8 runs at depth 1)\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["settings"]["iodepth"], 8);
  EXPECT_EQ(doc["read"]["blocks"], 3);
  EXPECT_FALSE(doc["read"].contains("requests"));  // a request at a time
}

TEST_F(Loopback, AtADepthTheEndAccountsForEveryRequestInFlight) {
  // The limit ends reads that never come back, and one that stays in the
  // driver ends the process after the report: the one over the limit
  // failed, the others cancelled (or left out behind it). In child
  // processes, bounded.
  const std::string json = TestDir() + "/end.json";
  const std::string hangs = "hang,hang,hang,hang,hang,hang,hang";
  const struct {
    std::string reads;
    std::string count;
    bool stuck;
    uint64_t requests;
  } cases[] = {
      {"c2h_0=hang," + hangs, "4", false, 4},
      {"c2h_0=stuck," + hangs, "20", true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    std::remove(json.c_str());
    ToolRun run = RunPerfChild({"--loopback", "h2c_0=c2h_0", "--reads", c.reads},
                               {"loopback", "h2c_0:c2h_0", "--size", "64", "--count", c.count,
                                "--iodepth", "8", "--timeout", "200", "--json", json},
                               20000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(CountLinesWith(run.err, "Stopped after " + c.count +
                                          " blocks written, 0 read back: a request ran over the "
                                          "200 ms limit"),
              1u)
        << run.err;
    EXPECT_EQ(CountLinesWith(run.err, "is stuck in the driver; ending the run"), c.stuck ? 1u : 0u);
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["stuck"], c.stuck);
    EXPECT_EQ(doc["timed_out"], true);
    EXPECT_EQ(doc["read"]["requests"], c.requests);
    EXPECT_EQ(doc["read"]["failed_requests"], 1);
    EXPECT_EQ(doc["read"]["request_failure"],
              "block 1: the read ran over the time limit; 0 of 64 bytes moved");
    EXPECT_EQ(doc["read"]["cancelled"], c.requests - 1);
    ExpectEveryRequestTold(doc["read"]);
    ExpectEveryRequestTold(doc["written"]);
  }

  // Sent until Ctrl-C: the interrupt cancels what is in flight on both
  // sides; the planned end passes.
  const std::string trace = TestDir() + "/depth.trace";
  std::remove(trace.c_str());
  Child child =
      StartPerfChild({"--loopback", "h2c_0=c2h_0", "--trace", trace},
                     {"loopback", "h2c_0:c2h_0", "--count", "0", "--iodepth", "8", "--json", json});
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "ReadFile ", 40), SIGINT));
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(CountLinesWith(child.err, "Interrupted after "), 1u) << child.err;
  EXPECT_EQ(CountLinesWith(child.out, "loopback: PASS, "), 1u) << child.out;
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_GE(doc["read"]["blocks"].get<uint64_t>(), 32u);
  ExpectEveryRequestTold(doc["read"]);
  ExpectEveryRequestTold(doc["written"]);
}

TEST_F(Loopback, UsageErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"loopback", "h2c_0"},
       "H2C:C2H must name an h2c channel and a c2h channel, as h2c_0:c2h_0, not h2c_0"},
      {{"loopback", "c2h_0:h2c_0"},
       "H2C:C2H must name an h2c channel and a c2h channel, as h2c_0:c2h_0, not c2h_0:h2c_0"},
      {{"loopback", "h2c_0:c2h_0", "--count", "5", "--time", "1"},
       "--count and --time cannot both be given"},
      {{"loopback"}, "loopback needs its H2C:C2H"},
      {{"loopback", "h2c_0:c2h_0", "--count", "0", "--time", "1"},
       "--count and --time cannot both be given"},
      {{"loopback", "h2c_0:c2h_0", "--time", "0"},
       "--time: 0 is not a number of seconds above 0 and at most 1000000"},
      {{"loopback", "h2c_0:c2h_0", "--count", "-1"},
       "--count: -1 is not a whole number from 0 to 1000000000000"},
      {{"loopback", "h2c_0:c2h_0", "--seed", "-1"},
       "--seed: -1 is not a whole number from 0 to 18446744073709551615"},
      {{"loopback", "h2c_0:c2h_0", "--size", "64x"},
       "--size: 64x is not a size from 1 to 4294967295 bytes (k, M, G: 1000s; Ki, Mi, Gi: "
       "1024s; 0x hex)"},
      {{"loopback", "h2c_0:c2h_0", "h2c_1:c2h_1"},
       "unexpected argument h2c_1:c2h_1: loopback takes one H2C:C2H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    ToolRun run = RunPerf({}, c.first);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.second + "\nRun with --help for more information.\n");
  }
}

}  // namespace
