// kdma_perf sweep on the simulated link, where a transfer of n bytes takes
// exactly L + n / R of simulated time: the rows a user sees, the JSON and
// CSV figures, the model recovering L and R, and the counting rules when
// the card fails, completes short or corrupts transfers.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/driver_contract.h"
#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

// Drives the sweep command through RunPerf, with one argument list describing the simulated card
// and another holding the tool's own arguments. Because transfer times follow exactly from size,
// latency and rate, the tests compare whole outputs with figures worked out by hand. A test looks
// at the returned status and text first, then at the JSON or CSV file the run wrote under
// TestDir(), and in places at the calls the simulator recorded. Those calls and the scripted
// faults belong to the simulator rather than to the fixture, so it is reset after each test.
class PerfSweep : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// A rate of 1000 MB/s is one byte per nanosecond, so a size in bytes adds the same number of
// nanoseconds to the 4000 of latency. The expected figures below depend on both values.
const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};

// Gives the first line of the report, up to its line end. DevicePath() is asked at the time of the
// call, so the expected text follows the device path in use.
std::string Head(const std::string& node, const std::string& direction) {
  return "sweep: " + node + " (" + direction + ") on " + DevicePath() + "\n";
}

// The column widths here match the literal rows in the tests: 10 characters for the size, 12 for
// most columns, 14 for transfers/s and 9 for failed. A change of layout has to be made in both.
// The p90 and mean latencies appear in the JSON and CSV but have no column.
const std::string kRowHead =
    "      size   transfers        MB/s   transfers/s      min us      p50 us      p99 us    p99.9 "
    "us      max us   failed\n";
// Half the bandwidth is reached where the bytes take as long as the overhead: 4 us x 1000 bytes
// per us = 4000 bytes. For 0.9 B, n / (4000 + n) = 0.9 gives n = 36000. The text stops before the
// size with the largest residual, which each test appends: on an exact link the residuals are mere
// rounding, and the size named differs with the sizes swept.
const std::string kModel1000At4 =
    "model: t0 = 4.000 us per request, B = 1000.0 MB/s\n"
    "model: B/2 at 4000 bytes (t0 x B), 0.9 B at 36000 bytes (9 t0 x B); largest residual 0.00% ";

// Parsing throws on text that is not valid JSON, and gtest reports the exception as a failure of
// the running test.
Json ReadJson(const std::string& path) { return Json::parse(ReadBytes(path)); }

// At 1000 MB/s and 4 us a transfer of n bytes takes 4000 + n ns.
double TransferNs(uint64_t size) { return 4000.0 + (double)size; }

// Checks the complete report for a sweep with a fixed number of transfers. The simulated times do
// not vary, so the minimum, the percentiles and the maximum of a row are equal.
TEST_F(PerfSweep, RowsOnTheSimulatedLink) {
  ToolRun run =
      RunPerf(kLink, {"sweep", "c2h_0", "--max", "1Ki", "--transfers", "3", "--warmup", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // For 64 B a transfer takes 4064 ns: 64 / 4064 x 1000 = 15.7 MB/s and 10^9 / 4064 = 246063.0
  // transfers per second. MB here means 10^6 bytes, while the sizes are in powers of two.
  EXPECT_EQ(run.out,
            Head("c2h_0", "read") +
                "sizes 64 B to 1 KiB, 1 per doubling; per size: warm-up transfers 2, then "
                "transfers 3\n" +
                kRowHead +
                "      64 B           3        15.7      246063.0       4.064       4.064       "
                "4.064       4.064       4.064        0\n"
                "     128 B           3        31.0      242248.1       4.128       4.128       "
                "4.128       4.128       4.128        0\n"
                "     256 B           3        60.2      234962.4       4.256       4.256       "
                "4.256       4.256       4.256        0\n"
                "     512 B           3       113.5      221631.2       4.512       4.512       "
                "4.512       4.512       4.512        0\n"
                "     1 KiB           3       203.8      199044.6       5.024       5.024       "
                "5.024       5.024       5.024        0\n" +
                kModel1000At4 + "(at 512 B)\n");
  // 2 warm-up and 3 counted transfers per size, one request each.
  EXPECT_EQ(CallsNamed("ReadFile").size(), 25u);
}

// Checks that --time bounds a size by the simulated clock, and that warm-up transfers use up none
// of that time.
TEST_F(PerfSweep, TimedSizesRunUntilTheirTimeHasPassedOnTheCounter) {
  // 1 ms of simulated time: the first transfer to end at or past it is the
  // last, so ceil(1 ms / t) transfers.
  ToolRun run = RunPerf(kLink, {"sweep", "c2h_0", "--max", "256", "--time", "0.001"});
  EXPECT_EQ(run.status, 0);
  // The counts follow from the transfer times: 1000000 / 4064 = 246.06 gives 247, 1000000 / 4128 =
  // 242.2 gives 243, and 1000000 / 4256 = 234.96 gives 235. With no --warmup given, the report
  // shows 8 warm-up transfers.
  EXPECT_EQ(run.out,
            Head("c2h_0", "read") +
                "sizes 64 B to 256 B, 1 per doubling; per size: warm-up transfers 8, then "
                "transfers for 0.001 s\n" +
                kRowHead +
                "      64 B         247        15.7      246063.0       4.064       4.064       "
                "4.064       4.064       4.064        0\n"
                "     128 B         243        31.0      242248.1       4.128       4.128       "
                "4.128       4.128       4.128        0\n"
                "     256 B         235        60.2      234962.4       4.256       4.256       "
                "4.256       4.256       4.256        0\n" +
                kModel1000At4 + "(at 128 B)\n");
  // The 8 warm-up requests at each of the three sizes come on top of the counted ones. Had they
  // eaten into the millisecond, the counts would be smaller.
  EXPECT_EQ(CallsNamed("ReadFile").size(), 8u * 3 + 247 + 243 + 235);
}

TEST_F(PerfSweep, JsonHoldsTheFiguresOfEverySize) {
  const std::string json = TestDir() + "/sweep.json";
  ToolRun run = RunPerf(kLink, {"sweep", "c2h_0", "--min", "1Ki", "--max", "1Mi", "--transfers",
                                "4", "--warmup", "1", "--json", json});
  ASSERT_EQ(run.status, 0) << run.err;
  Json doc = ReadJson(json);
  EXPECT_EQ(doc["tool"], "kdma_perf");
  EXPECT_EQ(doc["version"], KDMA_VERSION);
  EXPECT_EQ(doc["command"], "sweep");
  EXPECT_EQ(doc["device"], DevicePath());
  EXPECT_EQ(doc["node"], "c2h_0");
  EXPECT_EQ(doc["node_path"], NodePath("c2h_0"));
  EXPECT_EQ(doc["direction"], "read");
  EXPECT_EQ(doc["settings"],
            Json::parse(R"({"min": 1024, "max": 1048576, "steps": 1, "time": null,
                "transfers": 4, "warmup": 1, "device": null, "address": 0, "align": )" +
                        PageSize() +
                        R"(, "cpu": null, "eop": false, "verify": false, "pattern": "restart",
                "timeout_ms": 0, "json": ")" +
                        json + R"(", "csv": null, "plot": null, "quiet": false})"));
  ASSERT_EQ(doc["results"].size(), 11u);
  uint64_t size = 1024;
  for (const Json& result : doc["results"]) {
    SCOPED_TRACE(size);
    double ns = TransferNs(size);
    EXPECT_EQ(result["size"], size);
    EXPECT_EQ(result["transfers"], 4);
    EXPECT_EQ(result["failed"], 0);
    EXPECT_EQ(result["mismatches"], 0);
    EXPECT_EQ(result["bytes"], 4 * size);
    EXPECT_EQ(result["warmup_failed"], 0);
    EXPECT_DOUBLE_EQ(result["seconds"].get<double>(), 4 * ns / 1e9);
    EXPECT_DOUBLE_EQ(result["mb_per_s"].get<double>(), (double)size / ns * 1e3);
    EXPECT_DOUBLE_EQ(result["transfers_per_s"].get<double>(), 1e9 / ns);
    for (const char* figure : {"min", "p50", "p90", "p99", "p999", "max", "mean"})
      EXPECT_DOUBLE_EQ(result["latency_us"][figure].get<double>(), ns / 1e3) << figure;
    EXPECT_EQ(result["complete"], true);
    EXPECT_TRUE(result["first_failure"].is_null());
    size *= 2;
  }
  const Json& model = doc["model"];
  EXPECT_EQ(model["fitted"], true);
  EXPECT_NEAR(model["overhead_us"].get<double>(), 4, 1e-9);
  EXPECT_NEAR(model["bandwidth_mb_per_s"].get<double>(), 1000, 1e-6);
  EXPECT_NEAR(model["half_bandwidth_bytes"].get<double>(), 4000, 1e-6);
  EXPECT_NEAR(model["ninety_percent_bytes"].get<double>(), 36000, 1e-6);
  EXPECT_LT(model["max_residual"].get<double>(), 1e-12);
  EXPECT_EQ(model["overhead_clamped"], false);
  EXPECT_EQ(doc["interrupted"], false);
  EXPECT_EQ(doc["timed_out"], false);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_TRUE(doc["error"].is_null());
  EXPECT_EQ(doc["status"], 0);
}

// Runs the fit over links of very different shape and compares it with the latency and rate that
// the simulator was given.
TEST_F(PerfSweep, TheModelRecoversTheSimulatedLink) {
  // Overhead within 0.5% of L and bandwidth within 0.5% of R, from 64 B to
  // 16 MiB (64 MiB in the default case): no overhead at all, one that
  // dominates every size (60 us against 16.8 us for 16 MiB at 10^6 MB/s),
  // and links in between, with 1 and 3 sizes per doubling.
  const struct {
    // The link's figures are kept as text because they are passed on as command-line arguments;
    // atof turns them into numbers for the comparison further down.
    const char* latency_us;
    const char* rate_mbps;
    const char* max;
    const char* steps;
  } cases[] = {
      {"4", "1000", "64Mi", "1"},   {"0", "1000", "16Mi", "1"},   {"0", "250", "16Mi", "3"},
      {"60", "1e6", "16Mi", "1"},   {"60", "1e6", "16Mi", "3"},   {"1", "100", "16Mi", "1"},
      {"25", "12000", "16Mi", "2"}, {"0.5", "3200", "16Mi", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.latency_us) + " us, " + c.rate_mbps + " MB/s, steps " + c.steps);
    const std::string json = TestDir() + "/model.json";
    ToolRun run = RunPerf({"--rate", c.rate_mbps, "--latency-us", c.latency_us},
                          {"sweep", "c2h_0", "--max", c.max, "--steps", c.steps, "--transfers", "2",
                           "--warmup", "0", "--json", json, "--quiet"});
    // A failed assertion here leaves the whole test, not just this case, so the JSON is not read
    // after a run that failed.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    Json model = ReadJson(json)["model"];
    ASSERT_EQ(model["fitted"], true) << model;
    double latency = atof(c.latency_us), rate = atof(c.rate_mbps);
    double overhead = model["overhead_us"].get<double>();
    // A relative error would divide by zero on a link without latency. Those cases get an absolute
    // bound instead: bytes divided by MB/s gives microseconds, so at 1000 MB/s the limit is 0.005
    // x 0.064 = 0.00032 us.
    if (latency > 0)
      EXPECT_LE(std::fabs(overhead - latency) / latency, 0.005) << overhead;
    else  // within 0.5% of the shortest transfer, 64 bytes
      EXPECT_LE(overhead, 0.005 * 64 / rate) << overhead;
    double bandwidth = model["bandwidth_mb_per_s"].get<double>();
    EXPECT_LE(std::fabs(bandwidth - rate) / rate, 0.005) << bandwidth;
    // Both derived sizes are checked against the fitted overhead and bandwidth, not against the
    // link's true ones, so this tests that the document agrees with itself. The added 1e-9 keeps
    // the tolerance above zero when the overhead is zero.
    EXPECT_NEAR(model["half_bandwidth_bytes"].get<double>(), overhead * bandwidth,
                1e-9 * overhead * bandwidth + 1e-9);
    EXPECT_NEAR(model["ninety_percent_bytes"].get<double>(), 9 * overhead * bandwidth,
                9e-9 * overhead * bandwidth + 1e-9);
  }
}

// Repeats one timed sweep and requires identical text and JSON, which holds only while no figure
// depends on the real clock.
TEST_F(PerfSweep, EveryRunGivesTheSameFigures) {
  std::vector<std::string> outputs, documents;
  for (int i = 0; i < 2; i++) {
    // Both runs write to the same path on purpose: the path is part of the settings in the
    // document, so two different names would make the documents differ.
    const std::string json = TestDir() + "/again.json";
    ToolRun run = RunPerf(
        {"--rate", "800", "--latency-us", "7"},
        {"sweep", "c2h_0", "--max", "4Mi", "--steps", "2", "--time", "0.01", "--json", json});
    ASSERT_EQ(run.status, 0);
    outputs.push_back(run.out);
    // The wall-clock start is the one field that may differ: the two runs
    // can fall on either side of a second's turn.
    Json doc = ReadJson(json);
    EXPECT_TRUE(doc["started"].is_string());
    doc.erase("started");
    // nlohmann::json keeps object keys sorted by default, so equal documents give equal text.
    documents.push_back(doc.dump());
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(documents[0], documents[1]);
}

TEST_F(PerfSweep, FailedShortAndCorruptTransfersAreCountedAsFailedAndLeftOutOfTheFigures) {
  // At 64 B: the first request fails, the second transfer ends on an empty
  // completion after 10 bytes, the fourth is reported as 70 bytes; only the
  // third and fifth count, 128 bytes over the whole step's time. Every
  // transfer of 128 B and 256 B carries a wrong byte at offset 100.
  const std::string json = TestDir() + "/faults.json";
  const std::string csv = TestDir() + "/faults.csv";
  // The --reads entries are used up by requests, not transfers: e31 is the first transfer, 10 and
  // 0 together the second, 64 the third and 70 the fourth. The fifth finds the list empty and
  // completes in full. The corrupt byte at offset 100 lies beyond a 64-byte transfer, so it first
  // matters at 128 B.
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=e31,10,0,64,70",
                         "--corrupt", "c2h_0=100:0xff"},
                        {"sweep", "c2h_0", "--max", "256", "--transfers", "5", "--warmup", "0",
                         "--verify", "--json", json, "--csv", csv});
  EXPECT_EQ(run.status, 1);
  // A size with no good transfer shows zero rates and dashes for its latencies. That leaves a
  // single size with usable points, too few for the model.
  EXPECT_EQ(run.out,
            Head("c2h_0", "read") +
                "sizes 64 B to 256 B, 1 per doubling; per size: warm-up transfers 0, then "
                "transfers 5\n" +
                kRowHead +
                "      64 B           2         5.3       82637.8       4.064       4.064       "
                "4.064       4.064       4.064        3\n"
                "     128 B           0         0.0           0.0           -           -       "
                "    -           -           -        5\n"
                "     256 B           0         0.0           0.0           -           -       "
                "    -           -           -        5\n"
                "model: not fitted: needs points at 2 or more distinct sizes\n");
  // The first failure of each size, as it happens.
  EXPECT_EQ(run.err,
            "Error: c2h_0 at 64 B, transfer 1: ReadFile failed with error 31 (the device failed "
            "the request) after 0 of 64 bytes\n"
            "Error: c2h_0 at 128 B, transfer 1: 1 pattern mismatches, first at offset 0x64: "
            "expected 0x64, got 0xff\n"
            "Error: c2h_0 at 256 B, transfer 1: 1 pattern mismatches, first at offset 0x64: "
            "expected 0x64, got 0xff\n");

  Json doc = ReadJson(json);
  EXPECT_EQ(doc["status"], 1);
  const Json& results = doc["results"];
  ASSERT_EQ(results.size(), 3u);
  // A failed request takes the latency, an empty completion too: 4000 +
  // (4010 + 4000) + 4064 + 4064 + 4064 ns.
  EXPECT_EQ(results[0]["transfers"], 2);
  // The three are the request that failed, the transfer that ended short and the one reported as
  // longer than asked for. None of them is a pattern mismatch, so that count stays at zero.
  EXPECT_EQ(results[0]["failed"], 3);
  EXPECT_EQ(results[0]["mismatches"], 0);
  EXPECT_EQ(results[0]["bytes"], 128);
  // Failed transfers add their time here although they add no bytes, so failures lower the rates:
  // 128 bytes in 24202 ns is 5.29 MB/s. The latencies cover just the good transfers, hence the
  // maximum of 4.064 us.
  EXPECT_DOUBLE_EQ(results[0]["seconds"].get<double>(), 24202e-9);
  EXPECT_DOUBLE_EQ(results[0]["mb_per_s"].get<double>(), 128 / 24202e-9 / 1e6);
  EXPECT_DOUBLE_EQ(results[0]["transfers_per_s"].get<double>(), 2 / 24202e-9);
  EXPECT_DOUBLE_EQ(results[0]["latency_us"]["max"].get<double>(), 4.064);
  EXPECT_EQ(results[0]["first_failure"],
            Json::parse(R"({"warmup": false, "transfer": 1, "bytes": 0, "error": 31,
                "timed_out": false, "over_reported": false, "mismatched_bytes": 0,
                "first_mismatch": null})"));
  // The two larger sizes fail in the same way. All of their bytes arrive, so first_failure reports
  // the full size, 64 << i, while the size's own byte count stays zero because no transfer was
  // good.
  for (size_t i = 1; i < 3; i++) {
    EXPECT_EQ(results[i]["transfers"], 0);
    EXPECT_EQ(results[i]["failed"], 5);
    EXPECT_EQ(results[i]["mismatches"], 5);
    EXPECT_EQ(results[i]["bytes"], 0);
    EXPECT_EQ(results[i]["mb_per_s"], 0.0);
    EXPECT_EQ(results[i]["transfers_per_s"], 0.0);
    for (const char* figure : {"min", "p50", "p90", "p99", "p999", "max", "mean"})
      EXPECT_TRUE(results[i]["latency_us"][figure].is_null()) << figure;
    EXPECT_EQ(results[i]["first_failure"],
              Json::parse(R"({"warmup": false, "transfer": 1, "bytes": )" +
                          std::to_string(64 << i) + R"(, "error": 0, "timed_out": false,
                  "over_reported": false, "mismatched_bytes": 1,
                  "first_mismatch": {"offset": 100, "expected": 100, "received": 255}})"));
  }
  EXPECT_EQ(doc["model"], Json::parse(R"({"fitted": false,
      "reason": "needs points at 2 or more distinct sizes"})"));
  // The five failed transfers still give a time: 5 x 4128 ns = 0.000020640 s and 5 x 4256 ns =
  // 0.000021280 s. The seven latency columns are left empty where the JSON has null, and the
  // complete column still holds 1.
  EXPECT_EQ(ReadBytes(csv),
            "size,transfers,failed,mismatches,bytes,warmup_failed,seconds,mb_per_s,"
            "transfers_per_s,latency_min_us,latency_p50_us,latency_p90_us,latency_p99_us,"
            "latency_p999_us,latency_max_us,latency_mean_us,complete\n"
            "64,2,3,0,128,0,0.000024202,5.288819,82637.799,4.064,4.064,4.064,4.064,4.064,4.064,"
            "4.064,1\n"
            "128,0,5,5,0,0,0.000020640,0.000000,0.000,,,,,,,,1\n"
            "256,0,5,5,0,0,0.000021280,0.000000,0.000,,,,,,,,1\n");
}

TEST_F(PerfSweep, FailedWarmUpTransfersAreShownButLeftOutOfEveryFigureAndTheStatus) {
  const std::string json = TestDir() + "/warmup.json";
  // The single scripted error falls on the very first request, which is the warm-up transfer of 64
  // B. The requests after it are unscripted and succeed.
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=e31"},
                        {"sweep", "c2h_0", "--max", "128", "--transfers", "2", "--warmup", "1",
                         "--json", json, "--quiet"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // --quiet empties the standard output but leaves error lines in place.
  EXPECT_EQ(run.err,
            "Error: c2h_0 at 64 B, warm-up transfer 1: ReadFile failed with error 31 (the device "
            "failed the request) after 0 of "
            "64 bytes\n");
  Json results = ReadJson(json)["results"];
  EXPECT_EQ(results[0]["transfers"], 2);
  EXPECT_EQ(results[0]["failed"], 0);
  EXPECT_EQ(results[0]["warmup_failed"], 1);
  // The 4000 ns spent on the failed warm-up request are not part of this time.
  EXPECT_DOUBLE_EQ(results[0]["seconds"].get<double>(), 2 * 4064e-9);
  // With no counted failure at this size, the warm-up failure is the one recorded, marked by its
  // warmup flag.
  EXPECT_EQ(results[0]["first_failure"]["warmup"], true);
  EXPECT_EQ(results[1]["warmup_failed"], 0);

  // Counted transfers that fail after it: the first of them is shown too,
  // and is the size's first failure, for it is what fails the size.
  run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=e31", "--corrupt",
                 "c2h_0=100:0x00"},
                {"sweep", "c2h_0", "--min", "256", "--max", "256", "--transfers", "2", "--warmup",
                 "1", "--verify", "--json", json, "--quiet"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: c2h_0 at 256 B, warm-up transfer 1: ReadFile failed with error 31 (the device "
            "failed the request) after 0 of 256 bytes\n"
            "Error: c2h_0 at 256 B, transfer 1: 1 pattern mismatches, first at offset 0x64: "
            "expected 0x64, got 0x00\n");
  // Taken as a copy: the parsed document is a temporary, and a reference into it would dangle
  // after this statement.
  const Json first = ReadJson(json)["results"][0]["first_failure"];
  EXPECT_EQ(first["warmup"], false);
  EXPECT_EQ(first["transfer"], 1);
  EXPECT_EQ(first["first_mismatch"]["offset"], 100);
}

// With --eop a transfer that stops at the end of a packet is a success, where the same short
// ending without the option counts as a failure in the fault test above.
TEST_F(PerfSweep, EndOfPacketTransfersCountTheBytesTheyMoved) {
  // Packets of 16 bytes: each transfer gets 16 bytes, then the empty
  // completion of the packet's end; it succeeds with 16 bytes, 8016 ns.
  const std::string json = TestDir() + "/eop.json";
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--packet", "c2h_0=16"},
                        {"sweep", "c2h_0", "--max", "128", "--transfers", "2", "--warmup", "0",
                         "--eop", "--verify", "--json", json, "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  Json results = ReadJson(json)["results"];
  for (const Json& result : results) {
    EXPECT_EQ(result["transfers"], 2);
    // Two transfers of 16 bytes make 32 at both sizes, whatever size was asked for. Their time is
    // 2 x (4016 + 4000) = 16032 ns, which gives about 2 MB/s.
    EXPECT_EQ(result["bytes"], 32);
    EXPECT_DOUBLE_EQ(result["mb_per_s"].get<double>(), 32 / 16032e-9 / 1e6);
  }
  // The option must also reach the open call: the node is opened with the end-of-packet
  // attributes.
  for (const sim::Call& call : CallsNamed("CreateFileA"))
    EXPECT_EQ(call.attributes, (uint32_t)kNodeAttributesEopFlush);
}

// Covers the write direction, and shows that options meant for reads are warned about and dropped
// without failing the run.
TEST_F(PerfSweep, AWriteSweepSendsThePattern) {
  ToolRun run = RunPerf(kLink, {"sweep", "h2c_0", "--max", "128", "--transfers", "1", "--warmup",
                                "1", "--verify", "--eop"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Warning: --verify applies to c2h reads; ignored for h2c_0\n"
            "Warning: --eop applies to c2h reads; ignored for h2c_0\n");
  EXPECT_EQ(run.out,
            Head("h2c_0", "write") +
                "sizes 64 B to 128 B, 1 per doubling; per size: warm-up transfers 1, then "
                "transfers 1\n" +
                kRowHead +
                "      64 B           1        15.7      246063.0       4.064       4.064       "
                "4.064       4.064       4.064        0\n"
                "     128 B           1        31.0      242248.1       4.128       4.128       "
                "4.128       4.128       4.128        0\n"
                "model: t0 = 4.000 us per request, B = 1000.0 MB/s\n"
                "model: B/2 at 4000 bytes (t0 x B), 0.9 B at 36000 bytes (9 t0 x B); largest "
                "residual 0.00% (at 64 B)\n");
  // The node keeps what was written in order: a warm-up and a counted transfer per size, 64 + 64 +
  // 128 + 128 = 384 bytes. The pattern starts afresh with each transfer and warm-up transfers
  // carry it too.
  std::vector<uint8_t> taken = sim::NodeContents(0, "h2c_0");
  EXPECT_EQ(std::string(taken.begin(), taken.end()),
            Pattern(64) + Pattern(64) + Pattern(128) + Pattern(128));
  // Since --eop was ignored, the node must have been opened with the normal attributes.
  for (const sim::Call& call : CallsNamed("CreateFileA"))
    EXPECT_EQ(call.attributes, (uint32_t)kNodeAttributesNormal);
}

// Checks how sizes between the doublings are chosen, and that the sizes reported are those
// requested from the device.
TEST_F(PerfSweep, EachSizeOfTheSweepGetsItsResult) {
  const std::string json = TestDir() + "/sizes.json";
  ToolRun run = RunPerf({}, {"sweep", "c2h_0", "--min", "64", "--max", "512", "--steps", "3",
                             "--transfers", "1", "--warmup", "0", "--quiet", "--json", json});
  EXPECT_EQ(run.status, 0);
  Json results = ReadJson(json)["results"];
  std::vector<uint64_t> sizes;
  for (const Json& result : results) sizes.push_back(result["size"]);
  // Three steps per doubling multiply by the cube root of 2, rounded to the nearest byte: 64 x
  // 1.26 = 80.6 gives 81, and 64 x 1.587 = 101.6 gives 102. The powers of two come out exact.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{64, 81, 102, 128, 161, 203, 256, 323, 406, 512}));
  std::vector<uint64_t> requests;
  for (const sim::Call& call : CallsNamed("ReadFile")) requests.push_back(call.size);
  // With one transfer, no warm-up and no split requests, the recorded reads match the list of
  // sizes one for one and in order.
  EXPECT_EQ(requests, sizes);
}

}  // namespace
