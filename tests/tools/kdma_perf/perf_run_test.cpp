// kdma_perf run on the simulated link: the interval lines on counter time,
// the summary with the latency percentiles, and the JSON of both.
#include "support/perf_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

// Each test runs kdma_perf on the simulated card and compares its output with figures worked out
// by hand from the link's rate and latency. Simulated time makes that exact, down to the last
// printed digit. The printed text is checked first, then the JSON of the same run, which holds the
// same figures unrounded, and other tests look at the calls the card recorded and the handles left
// open. TearDown resets the card after each test.
class PerfRun : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// A byte takes 1 ns and each request 4 us more, so 1 MiB takes 1048576 + 4000 = 1052576 ns.
const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};
// "interval s" and "MB/s" are for the line's own interval. The elapsed time, total MB/s, transfers
// and failed count from the start of the run.
const std::string kIntervalHead =
    "   elapsed s  interval s        MB/s  total MB/s   transfers   failed\n";

// The first line of a run's output, with the path of the simulated card's device.
std::string Head(const std::string& node, const std::string& direction) {
  return "run: " + node + " (" + direction + ") on " + DevicePath() + "\n";
}

TEST_F(PerfRun, IntervalLinesAndTheSummaryOnTheSimulatedLink) {
  // 1 MiB takes 1052.576 us: the first transfer to end a second or more
  // after the last line makes the next, every 951 transfers; 3.5 s take
  // 3326 of them.
  const std::string json = TestDir() + "/run.json";
  // Size and interval are left at their defaults, 1 MiB and 1 s, as the second output line shows.
  // The two warm-up transfers are in none of the counts or times.
  ToolRun run = RunPerf(kLink, {"run", "c2h_0", "--time", "3.5", "--warmup", "2", "--json", json});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            Head("c2h_0", "read") +
                "size 1 MiB; warm-up transfers 2, then transfers for 3.5 s; a line every 1 s\n" +
                kIntervalHead +
                "    1.001000    1.001000       996.2       996.2         951        0\n"
                "    2.002000    1.001000       996.2       996.2        1902        0\n"
                "    3.002999    1.001000       996.2       996.2        2853        0\n"
                // The last, partial interval: the run's last 473 transfers.
                "    3.500868    0.497868       996.2       996.2        3326        0\n"
                "summary: size 1 MiB, transfers 3326, failed 0, in 3.500868 s: 996.2 MB/s, "
                "950.1 transfers/s\n"
                "latency: min 1052.576 us, p50 1052.576 us, p90 1052.576 us, p99 1052.576 us, "
                "p99.9 1052.576 us, max 1052.576 us, mean 1052.576 us\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["command"], "run");
  EXPECT_EQ(doc["settings"]["size"], 1048576);
  EXPECT_EQ(doc["settings"]["interval"], 1.0);
  EXPECT_EQ(doc["settings"]["time"], 3.5);
  // The run was bounded by time, so the transfer count is null and not 0.
  EXPECT_TRUE(doc["settings"]["transfers"].is_null());
  EXPECT_FALSE(doc.contains("model"));
  ASSERT_EQ(doc["results"].size(), 1u);
  const Json& result = doc["results"][0];
  EXPECT_EQ(result["transfers"], 3326);
  // The ull is needed: 3326 * 1048576 is about 3.49e9, more than an int holds.
  EXPECT_EQ(result["bytes"], 3326ull * 1048576);
  EXPECT_DOUBLE_EQ(result["seconds"].get<double>(), 3326 * 1052576e-9);
  // The rate is bytes over the whole time, latency included, in units of 10^6 bytes. That is why
  // it is 996.2 and not the link's 1000.
  EXPECT_DOUBLE_EQ(result["mb_per_s"].get<double>(), 1048576 / 1052576e-9 / 1e6);
  EXPECT_DOUBLE_EQ(result["latency_us"]["p90"].get<double>(), 1052.576);
  ASSERT_EQ(doc["intervals"].size(), 4u);
  EXPECT_DOUBLE_EQ(doc["intervals"][3]["elapsed_seconds"].get<double>(), 3326 * 1052576e-9);
  EXPECT_DOUBLE_EQ(doc["intervals"][3]["seconds"].get<double>(), 473 * 1052576e-9);
  EXPECT_EQ(doc["intervals"][3]["total_transfers"], 3326);
  EXPECT_EQ(doc["intervals"][3]["total_bytes"], 3326ull * 1048576);
  // The three whole intervals are alike, 951 transfers each. The totals grow by that much every
  // time, and the running rate stays equal to the interval's own.
  for (size_t i = 0; i < 3; i++) {
    const Json& interval = doc["intervals"][i];
    EXPECT_DOUBLE_EQ(interval["elapsed_seconds"].get<double>(), 951 * (i + 1) * 1052576e-9);
    EXPECT_DOUBLE_EQ(interval["seconds"].get<double>(), 951 * 1052576e-9);
    EXPECT_DOUBLE_EQ(interval["mb_per_s"].get<double>(), 1048576 / 1052576e-9 / 1e6);
    EXPECT_DOUBLE_EQ(interval["total_mb_per_s"].get<double>(), 1048576 / 1052576e-9 / 1e6);
    EXPECT_EQ(interval["total_transfers"], 951 * (i + 1));
    EXPECT_EQ(interval["total_failed"], 0);
    EXPECT_EQ(interval["total_bytes"], 951ull * (i + 1) * 1048576);
  }
}

// Failed transfers add their time but no bytes. The first line has 65536 bytes over 8.065536 ms,
// 8.1 MB/s, and the third has two whole transfers over 8.131072 ms, 16.1 MB/s. The latency figures
// cover successful transfers only: the failed request's 4000 us would otherwise be the minimum.
TEST_F(PerfRun, FailedTransfersInTheIntervalsAndTheSummary) {
  // Transfer 2 fails, transfer 4 ends on an empty completion; a failed
  // request takes the 4 ms of latency, a whole one 4065.536 us. Lines every
  // 8 ms: after transfer 2 (8065.536 us), 4 (16131.072 us) and 6
  // (24262.144 us), then the last, partial one after transfer 7.
  const std::string json = TestDir() + "/failures.json";
  ToolRun run =
      RunPerf({"--rate", "1000", "--latency-us", "4000", "--reads", "c2h_0=65536,e31,65536,0"},
              {"run", "c2h_0", "--size", "64Ki", "--transfers", "7", "--warmup", "0", "--interval",
               "0.008", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            Head("c2h_0", "read") +
                "size 64 KiB; warm-up transfers 0, then transfers 7; a line every 0.008 s\n" +
                kIntervalHead +
                "    0.008066    0.008066         8.1         8.1           1        1\n"
                "    0.016131    0.008066         8.1         8.1           2        2\n"
                "    0.024262    0.008131        16.1        10.8           4        2\n"
                "    0.028328    0.004066        16.1        11.6           5        2\n"
                "summary: size 64 KiB, transfers 5, failed 2, in 0.028328 s: 11.6 MB/s, 176.5 "
                "transfers/s\n"
                "latency: min 4065.536 us, p50 4065.536 us, p90 4065.536 us, p99 4065.536 us, "
                "p99.9 4065.536 us, max 4065.536 us, mean 4065.536 us\n");
  // Only the first failure is described. Transfer 4 shows just in the failed count.
  EXPECT_EQ(run.err,
            "Error: c2h_0 at 64 KiB, transfer 2: ReadFile failed with error 31 (the device failed "
            "the request) after 0 of 65536 "
            "bytes\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["results"][0]["transfers"], 5);
  EXPECT_EQ(doc["results"][0]["failed"], 2);
  EXPECT_EQ(doc["results"][0]["bytes"], 5 * 65536);
  EXPECT_DOUBLE_EQ(doc["results"][0]["seconds"].get<double>(), 28327680e-9);
  ASSERT_EQ(doc["intervals"].size(), 4u);
  EXPECT_DOUBLE_EQ(doc["intervals"][1]["elapsed_seconds"].get<double>(), 16131072e-9);
  EXPECT_DOUBLE_EQ(doc["intervals"][2]["mb_per_s"].get<double>(), 131072 / 8131072e-9 / 1e6);
  // The total rate is over all the time so far, failed transfers included: 4 * 65536 bytes in
  // 24.262144 ms.
  EXPECT_DOUBLE_EQ(doc["intervals"][2]["total_mb_per_s"].get<double>(), 262144 / 24262144e-9 / 1e6);
  // The intervals add up to the result.
  const Json& last = doc["intervals"][3];
  // The last interval holds transfer 7 alone, and its totals must equal the figures of the result
  // above.
  EXPECT_DOUBLE_EQ(last["elapsed_seconds"].get<double>(), 28327680e-9);
  EXPECT_DOUBLE_EQ(last["seconds"].get<double>(), 4065536e-9);
  EXPECT_EQ(last["total_transfers"], 5);
  EXPECT_EQ(last["total_failed"], 2);
  EXPECT_EQ(last["total_bytes"], 5 * 65536);
}

TEST_F(PerfRun, ALongRunEndingOnAnIntervalsEndEndsItsIntervalsAtItsResult) {
  // Every 1 ms transfer ends an interval, the last one too, so no partial
  // interval follows it; past 10000 the document keeps one row per two
  // intervals, and the transfers come to an odd number of them.
  const std::string json = TestDir() + "/long.json";
  ToolRun run = RunPerf({"--latency-us", "1000"},
                        {"run", "c2h_0", "--size", "64", "--transfers", "20001", "--warmup", "0",
                         "--interval", "0.001", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 0) << run.err;
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["results"][0]["transfers"], 20001);
  ASSERT_FALSE(doc["intervals"].empty());
  const Json& last = doc["intervals"].back();
  EXPECT_EQ(last["total_transfers"], 20001);
  EXPECT_EQ(last["total_bytes"], 20001 * 64);
  EXPECT_DOUBLE_EQ(last["elapsed_seconds"].get<double>(),
                   doc["results"][0]["seconds"].get<double>());
}

TEST_F(PerfRun, AWriteRunAtAnAddressWithTheHostBufferAligned) {
  ToolRun run = RunPerf(kLink, {"run", "h2c_1", "--size", "4Ki", "--transfers", "3", "--warmup",
                                "1", "--address", "0x1000", "--align", "64", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  std::vector<sim::Call> positions = CallsNamed("SetFilePointerEx");
  // One call to set the position serves the whole run, warm-up included.
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].offset, 0x1000);
  // Three measured transfers and the warm-up one.
  EXPECT_EQ(CallsNamed("WriteFile").size(), 4u);
  std::vector<uint8_t> taken = sim::NodeContents(0, "h2c_1");
  // Every transfer sends the pattern from its beginning, so this is four copies of 4096 bytes and
  // not one pattern of 16384.
  EXPECT_EQ(std::string(taken.begin(), taken.end()),
            Pattern(4096) + Pattern(4096) + Pattern(4096) + Pattern(4096));
}

// Covers both commands and both directions, a run that reads and a sweep that writes. The counts
// are taken after the tool has returned, while the card's state is still there, so a handle or
// device information set it did not release would show.
TEST_F(PerfRun, EveryNodeOpenedIsClosedAndNoHandleIsLeft) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "c2h_2", "--transfers", "2"},
        std::vector<std::string>{"sweep", "h2c_3", "--max", "128", "--transfers", "1"}}) {
    ToolRun run = RunPerf(kLink, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(sim::OpenHandles(), 0);
    EXPECT_EQ(sim::OpenDeviceInfoSets(), 0);
  }
}

}  // namespace
