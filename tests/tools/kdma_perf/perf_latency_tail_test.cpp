// The simulated card's latency tail seen through kdma_perf run: on
// simulated time its percentiles are what the card options set, and the
// same on every run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/sim/sim_card.h"
#include "support/perf_run.h"
#include "support/tool_run.h"

namespace {

using Json = nlohmann::json;

class PerfLatencyTail : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }

  // kdma_perf run of `transfers` 1000-byte transfers (1 us each at 1000
  // MB/s, so a request's time is its latency plus 1 us), no warm-up unless
  // `warmup`; the result's latency figures in microseconds.
  Json Latency(std::vector<std::string> card, uint64_t transfers, int warmup = 0) {
    card.insert(card.begin(), {"--rate", "1000"});
    const std::string json = TestDir() + "/tail.json";
    ToolRun run =
        RunPerf(card, {"run", "c2h_0", "--size", "1000", "--transfers", std::to_string(transfers),
                       "--warmup", std::to_string(warmup), "--quiet", "--json", json});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["results"][0]["transfers"], transfers);
    return doc["results"][0]["latency_us"];
  }
};

// The histogram reports a bucket's middle, within 1/128 of what it holds;
// min and max are exact.
void ExpectAbout(const Json& figure, double us, const char* name) {
  EXPECT_NEAR(figure.get<double>(), us, us / 128) << name;
}

TEST_F(PerfLatencyTail, AFractionOfRequestsTakesTheTail) {
  // 1% of 10000 requests, 100 of them, spread through the run: above p99,
  // below p99.9.
  const std::vector<std::string> card = {"--latency-us", "10", "--tail", "0.01:500"};
  Json latency = Latency(card, 10000);
  EXPECT_DOUBLE_EQ(latency["min"].get<double>(), 11);
  ExpectAbout(latency["p50"], 11, "p50");
  ExpectAbout(latency["p90"], 11, "p90");
  ExpectAbout(latency["p99"], 11, "p99");
  ExpectAbout(latency["p999"], 511, "p99.9");
  EXPECT_DOUBLE_EQ(latency["max"].get<double>(), 511);
  EXPECT_DOUBLE_EQ(latency["mean"].get<double>(), 11 + 500 * 0.01);
  EXPECT_EQ(Latency(card, 10000), latency);

  // Spread, not bunched: any stretch of 200 has its 2 slow ones.
  latency = Latency(card, 200);
  EXPECT_DOUBLE_EQ(latency["mean"].get<double>(), 11 + 500 * 0.01);
  // A fraction of 1 slows every request, of 0 none.
  latency = Latency({"--latency-us", "10", "--tail", "1:500"}, 100);
  EXPECT_DOUBLE_EQ(latency["min"].get<double>(), 511);
  EXPECT_DOUBLE_EQ(latency["max"].get<double>(), 511);
  latency = Latency({"--latency-us", "10", "--tail", "0:500"}, 100);
  EXPECT_DOUBLE_EQ(latency["max"].get<double>(), 11);
}

TEST_F(PerfLatencyTail, JitterSpreadsEvenlyAndRepeatsFromItsSeed) {
  const std::vector<std::string> card = {"--latency-us", "10", "--jitter-us", "20"};
  Json latency = Latency(card, 20000);
  EXPECT_GE(latency["min"].get<double>(), 11);
  EXPECT_LT(latency["min"].get<double>(), 11.1);
  EXPECT_LE(latency["max"].get<double>(), 31);
  EXPECT_GT(latency["max"].get<double>(), 30.9);
  // Even over 0..20 us: the median 10 us above the least, p90 18 us.
  EXPECT_NEAR(latency["p50"].get<double>(), 21, 0.5);
  EXPECT_NEAR(latency["p90"].get<double>(), 29, 0.5);
  EXPECT_NEAR(latency["mean"].get<double>(), 21, 0.2);
  EXPECT_EQ(Latency(card, 20000), latency);

  // Another seed draws other delays over the same spread; the default
  // seed is the one named in the help.
  Json other = Latency({"--latency-us", "10", "--jitter-us", "20", "--seed", "7"}, 20000);
  EXPECT_NE(other, latency);
  EXPECT_NEAR(other["mean"].get<double>(), 21, 0.2);
  EXPECT_EQ(Latency({"--latency-us", "10", "--jitter-us", "20", "--seed", "0x6b646d61"}, 20000),
            latency);
}

TEST_F(PerfLatencyTail, TheFirstRequestAfterOpenIsSlow) {
  const std::vector<std::string> card = {"--latency-us", "10", "--first-us", "1000"};
  Json latency = Latency(card, 100);
  EXPECT_DOUBLE_EQ(latency["max"].get<double>(), 1011);
  ExpectAbout(latency["p99"], 11, "p99");
  EXPECT_DOUBLE_EQ(latency["mean"].get<double>(), 11 + 1000 / 100.0);
  // A warm-up transfer takes it, out of every figure.
  latency = Latency(card, 100, 1);
  EXPECT_DOUBLE_EQ(latency["max"].get<double>(), 11);
}

}  // namespace
