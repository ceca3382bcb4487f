// The simulated card's clock seen through kdma_perf: it keeps the fractions
// of a nanosecond, so a run's figures are exact at any rate the card takes,
// and every request moves it; off the simulated link, on the host's clock,
// the channels keep to the card's PCI link.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/sim/sim_card.h"
#include "support/perf_run.h"
#include "support/tool_run.h"
#include "testkit/files.h"

namespace {

class SimClock : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// The line of `out` that starts with `head`, without its line end.
std::string LineOf(const std::string& out, const std::string& head) {
  size_t at = out.find("\n" + head);
  if (at == std::string::npos) return "";
  size_t end = out.find('\n', at + 1);
  return out.substr(at + 1, end - at - 1);
}

TEST_F(SimClock, FiguresAreExactAtAnyRate) {
  // 1000 transfers of `size` at `rate` MB/s after `latency` us each. The
  // latency line is left out where a transfer is under a nanosecond, the
  // histogram's floor.
  const struct {
    const char* rate;
    const char* latency;
    const char* size;
    const char* summary;
    const char* latency_line;
  } cases[] = {
      {"10000", "0", "64",
       "summary: size 64 B, transfers 1000, failed 0, in 0.000006 s: 10000.0 MB/s, 156250000.0 "
       "transfers/s",
       "latency: min 0.006 us, p50 0.006 us, p90 0.006 us, p99 0.006 us, p99.9 0.006 us, max "
       "0.006 us, mean 0.006 us"},
      // 0.64 ns a transfer.
      {"100000", "0", "64",
       "summary: size 64 B, transfers 1000, failed 0, in 0.000001 s: 100000.0 MB/s, "
       "1562500000.0 transfers/s",
       nullptr},
      // The fastest rate: a byte a picosecond.
      {"1000000", "0", "64",
       "summary: size 64 B, transfers 1000, failed 0, in 0.000000 s: 1000000.0 MB/s, "
       "15625000000.0 transfers/s",
       nullptr},
      // 333.33 ns, a third of a picosecond carried from each to the next.
      {"3000", "0", "1000",
       "summary: size 1000 B, transfers 1000, failed 0, in 0.000333 s: 3000.0 MB/s, 3000000.0 "
       "transfers/s",
       "latency: min 0.333 us, p50 0.333 us, p90 0.333 us, p99 0.333 us, p99.9 0.333 us, max "
       "0.333 us, mean 0.333 us"},
      {"7", "0", "64",
       "summary: size 64 B, transfers 1000, failed 0, in 0.009143 s: 7.0 MB/s, 109375.0 "
       "transfers/s",
       "latency: min 9.143 us, p50 9.143 us, p90 9.143 us, p99 9.143 us, p99.9 9.143 us, max "
       "9.143 us, mean 9.143 us"},
      // The slowest rate.
      {"0.1", "0", "64",
       "summary: size 64 B, transfers 1000, failed 0, in 0.640000 s: 0.1 MB/s, 1562.5 "
       "transfers/s",
       "latency: min 640.000 us, p50 640.000 us, p90 640.000 us, p99 640.000 us, p99.9 640.000 "
       "us, max 640.000 us, mean 640.000 us"},
      // 1 ps of bytes and 0.5 ns of latency.
      {"1000000", "0.0005", "1",
       "summary: size 1 B, transfers 1000, failed 0, in 0.000001 s: 1996.0 MB/s, 1996007984.0 "
       "transfers/s",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " B at " + c.rate + " MB/s, " + c.latency + " us");
    ToolRun run =
        RunPerf({"--rate", c.rate, "--latency-us", c.latency},
                {"run", "c2h_0", "--size", c.size, "--transfers", "1000", "--warmup", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LineOf(run.out, "summary:"), c.summary) << run.out;
    if (c.latency_line) {
      EXPECT_EQ(LineOf(run.out, "latency:"), c.latency_line) << run.out;
    }
  }
}

TEST_F(SimClock, CardThatGivesARequestNoTimeMovesBytesAtItsLinksRate) {
  // On simulated time with no rate, no latency and no tail of any length,
  // each request took a tick, and a timed run a billion of them a
  // millisecond: the bytes move at the card's link's rate instead (8 GT/s
  // x8 by default, 7876.9 MB/s), so the run ends as on any card.
  const struct {
    std::vector<std::string> card;
    std::string summary;
  } cases[] = {
      {{"--latency-us", "0"}, "transfers 121, failed 0, in 0.001007 s: 7876.9 MB/s"},
      {{"--first-us", "10"}, "transfers 121, failed 0, in 0.001007 s: 7876.9 MB/s"},
      {{"--jitter-us", "0"}, "transfers 121, failed 0, in 0.001007 s: 7876.9 MB/s"},
      {{"--tail", "0.5:0"}, "transfers 121, failed 0, in 0.001007 s: 7876.9 MB/s"},
      {{"--tail", "0:20", "--pcie", "8:4"}, "transfers 61, failed 0, in 0.001015 s: 3938.5 MB/s"},
  };
  for (const auto& c : cases) {
    ProgramRun bounded;
    bounded.timeout_ms = 20000;
    std::vector<std::string> args = c.card;
    for (const char* word : {"--", "perf", "run", "c2h_0", "--size", "64Ki", "--time", "0.001"})
      args.push_back(word);
    ToolRun run = RunProgram(KdmaSimPath(), args, bounded);
    EXPECT_EQ(run.status, 0) << c.card[0] << "\n" << run.err;
    const std::string summary = "summary: size 64 KiB, " + c.summary + ",";
    EXPECT_EQ(LineOf("\n" + run.out, "summary:").substr(0, summary.size()), summary)
        << c.card[0];
  }
}

}  // namespace

namespace {

// Off the simulated link the card runs on the host's clock, and its
// channels still carry no more than the PCI link it is said to be on (at
// the host's memory speed they moved some times that). A loaded machine
// only makes a run slower, so each bound holds however busy it is.
TEST_F(SimClock, OnTheHostsClockTheChannelsKeepToTheirLink) {
  const std::string dir = TestDir();
  const struct {
    std::vector<std::string> card;
    const char* node;
    double link_mbps;
  } cases[] = {
      {{}, "h2c_0", 7876.9},
      {{}, "c2h_0", 7876.9},
      {{"--pcie", "8:4"}, "h2c_1", 3938.5},
      {{"--pcie", "2.5:1"}, "c2h_2", 250.0},
  };
  for (const auto& c : cases) {
    const std::string json = dir + "/" + c.node + ".json";
    ToolRun run = RunPerf(
        c.card, {"run", c.node, "--size", "1Mi", "--transfers", "40", "--json", json, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(ReadBytes(json));
    const double mbps = doc["results"][0]["mb_per_s"].get<double>();
    EXPECT_LE(mbps, c.link_mbps * 1.001) << c.node;
    EXPECT_GT(mbps, 0) << c.node;
  }
}

}  // namespace
