// kdma_perf sweep --iodepth with a list: each size measured at each depth
// on the simulated card (t0 = 5 us, 8000 MB/s), a row each with its depth
// in the table, the JSON, the CSV and JUnit, a model per depth, and a
// curve per depth in the plot. A single depth prints what it always did.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "support/perf_run.h"
#include "support/transcript.h"
#include "tools/kdma_perf/perf_main.h"

namespace {

using Json = nlohmann::json;

class PerfSweepDepths : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::vector<std::string> kCard = {"--rate", "8000", "--latency-us", "5"};

std::vector<std::string> Sweep(const std::vector<std::string>& more) {
  std::vector<std::string> args = {"sweep", "c2h_0", "--min",       "1Ki",
                                   "--max", "4Ki",   "--transfers", "1000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(PerfSweepDepths, EachSizeAtEachDepthARowAndAModelEach) {
  const std::string dir = TestDir();
  ToolRun run = RunPerf(kCard, Sweep({"--iodepth", "1,8", "--json", dir + "/d.json", "--csv",
                                      dir + "/d.csv", "--junit", dir + "/d.xml"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      "sweep: c2h_0 (read) on " + DevicePath() +
          "\n"
          "sizes 1 KiB to 4 KiB, 1 per doubling, each at depths 1, 8; per size and depth: warm-up "
          "transfers 8, then transfers 1000\n"
          "      size   depth   transfers        MB/s   transfers/s      min us      p50 us      "
          "p99 us    p99.9 us      max us   failed\n"
          "     1 KiB       1        1000       199.7      195007.8       5.128       5.128       "
          "5.128       5.128       5.128        0\n"
          "     1 KiB       8        1000      1595.3     1557884.8       5.128       5.152       "
          "5.152       5.920       6.024        0\n"
          "     2 KiB       1        1000       389.6      190258.8       5.256       5.256       "
          "5.256       5.256       5.256        0\n"
          "     2 KiB       8        1000      3108.7     1517929.8       5.256       5.280       "
          "5.280       6.816       7.048        0\n"
          "     4 KiB       1        1000       743.1      181422.4       5.512       5.512       "
          "5.512       5.512       5.512        0\n"
          "     4 KiB       8        1000      5914.1     1443868.2       5.512       5.536       "
          "5.536       8.640       9.096        0\n"
          "model at depth 1: t0 = 5.000 us per request, B = 8000.0 MB/s\n"
          "model at depth 1: B/2 at 40000 bytes (t0 x B), 0.9 B at 360000 bytes (9 t0 x B); "
          "largest residual 0.00% (at 4 KiB)\n"
          "model at depth 8: t0 = 0.625 us per request, B = 60606.1 MB/s\n"
          "model at depth 8: B/2 at 37879 bytes (t0 x B), 0.9 B at 340909 bytes (9 t0 x B); "
          "largest residual 0.00% (at 1 KiB)\n");

  Json doc = Json::parse(ReadBytes(dir + "/d.json"));
  EXPECT_EQ(doc["settings"]["iodepth"], Json::array({1, 8}));
  const Json& rows = doc["results"];
  ASSERT_EQ(rows.size(), 6u);
  const struct {
    uint64_t size;
    uint32_t depth;
  } order[] = {{1024, 1}, {1024, 8}, {2048, 1}, {2048, 8}, {4096, 1}, {4096, 8}};
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["size"], order[i].size);
    EXPECT_EQ(rows[i]["iodepth"], order[i].depth);
    EXPECT_EQ(rows[i]["transfers"], 1000);
    EXPECT_EQ(rows[i]["cancelled"], 0);
    EXPECT_EQ(rows[i]["stuck"], 0);
  }
  // Eight requests in flight move about eight times a lone one's bytes.
  double ratio = rows[5]["mb_per_s"].get<double>() / rows[4]["mb_per_s"].get<double>();
  EXPECT_NEAR(ratio, 8, 0.1);
  const Json& models = doc["model"];
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]["iodepth"], 1);
  EXPECT_NEAR(models[0]["overhead_us"].get<double>(), 5, 1e-9);
  EXPECT_NEAR(models[0]["bandwidth_mb_per_s"].get<double>(), 8000, 1e-6);
  EXPECT_EQ(models[1]["iodepth"], 8);
  EXPECT_NEAR(models[1]["overhead_us"].get<double>(), 0.625, 1e-9);

  std::string csv = ReadBytes(dir + "/d.csv");
  EXPECT_NE(csv.find(",complete,iodepth,cancelled,stuck\n1024,1000,"), std::string::npos) << csv;
  EXPECT_EQ(CountLinesWith(csv, ",1,1,0,0"), 3u) << csv;
  EXPECT_EQ(CountLinesWith(csv, ",1,8,0,0"), 3u) << csv;
  std::string xml = ReadBytes(dir + "/d.xml");
  for (const char* name : {"c2h_0 1 KiB at depth 1", "c2h_0 1 KiB at depth 8",
                           "c2h_0 4 KiB at depth 1", "c2h_0 4 KiB at depth 8"})
    EXPECT_NE(xml.find(std::string("<testcase name=\"") + name + "\""), std::string::npos)
        << name << xml;
}

TEST_F(PerfSweepDepths, ThePlotDrawsACurveAndAModelForEachDepth) {
  const std::string svg = TestDir() + "/d.svg";
  ToolRun run = RunPerf(kCard, Sweep({"--iodepth", "1,8", "--quiet", "--plot", svg}));
  EXPECT_EQ(run.status, 0) << run.err;
  std::string doc = ReadBytes(svg);
  for (const char* legend : {">depth 1, model: t0 = 5 us, B = 8000 MB/s, B/2 at 39.1 KiB<",
                             ">depth 8, model: t0 = 0.625 us, B = 60606 MB/s, B/2 at 37 KiB<",
                             ">depth 1<", ">depth 8<", ">p50 (median)<", ">p99<"})
    EXPECT_EQ(CountLinesWith(doc, legend), 1u) << legend;
  // Each depth's model in its own colour, its three points in the same.
  std::vector<std::string> colours;
  for (size_t at = 0; (at = doc.find("<polyline class=\"model\"", at)) != std::string::npos; at++)
    colours.push_back(doc.substr(doc.find("stroke=\"", at) + 7, 9));
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_NE(colours[0], colours[1]);
  for (const std::string& colour : colours) {
    size_t points = 0;
    for (size_t at = 0; (at = doc.find("<circle class=\"measured\"", at)) != std::string::npos;
         at++)
      points += doc.compare(doc.find("fill=", at) + 5, colour.size(), colour) == 0;
    EXPECT_EQ(points, 3u) << colour;
  }
  EXPECT_EQ(CountLinesWith(doc, "<polyline class=\"p99-line\""), 2u);
  EXPECT_EQ(CountLinesWith(doc, "<polyline class=\"p50-line\""), 2u);
}

// On the card of kCard, through a backend without a queue.
ToolRun PerfWithout(const std::vector<std::string>& args) {
  std::string error;
  EXPECT_TRUE(sim::SetUpFromOptions(kCard, &error)) << error;
  Backend without = SimBackend();
  without.queue = nullptr;
  std::vector<std::string> words = {"kdma_perf"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return Captured([&] { return PerfMain((int)words.size(), argv.data(), without); });
}

TEST_F(PerfSweepDepths, ListsRefusedOrRunAtOneDepth) {
  // A single depth prints what a sweep always printed: no depth column.
  ToolRun plain = RunPerf(kCard, Sweep({}));
  sim::Reset();
  ToolRun one = RunPerf(kCard, Sweep({"--iodepth", "1"}));
  EXPECT_EQ(one.out, plain.out);
  sim::Reset();
  ToolRun eight = RunPerf(kCard, Sweep({"--iodepth", "8", "--quiet", "--json", "-"}));
  Json doc = Json::parse(eight.out);
  EXPECT_EQ(doc["settings"]["iodepth"], 8);
  EXPECT_TRUE(doc["model"].is_object());
  // Its model is fitted as a list's depth 8 is: t0 / 8, the link's rate
  // (fitted to the requests' latency it said some 5 us, far below the points).
  EXPECT_NEAR(doc["model"]["overhead_us"].get<double>(), 0.625, 1e-9);
  // Without a queue every depth is depth 1: each size runs once, as at 1.
  ToolRun without = PerfWithout(Sweep({"--iodepth", "1,8"}));
  EXPECT_EQ(without.status, 0);
  EXPECT_EQ(without.err,
            "  (the sim backend makes one request at a time: --iodepth 1,8 runs at depth 1)\n");
  EXPECT_EQ(without.out, plain.out);

  const struct {
    std::vector<std::string> args;
    std::string cause;
  } refused[] = {
      {{"sweep", "c2h_0", "--iodepth", "1,0"}, "--iodepth: 0 is not a whole number from 1 to 256"},
      {{"sweep", "c2h_0", "--iodepth", "4,x"}, "--iodepth: x is not a whole number from 1 to 256"},
      {{"sweep", "c2h_0", "--iodepth", "4,,8"}, "--iodepth:  is not a whole number from 1 to 256"},
      {{"sweep", "c2h_0", "--iodepth", "4,8,0x4"}, "--iodepth: 0x4 is in the list twice"},
      {{"sweep", "c2h_0", "--iodepth", "1", "--iodepth", "4"}, "--iodepth can be given once"},
      {{"run", "c2h_0", "--iodepth", "1,4"}, "--iodepth: 1,4 is not a whole number from 1 to 256"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args[3]);
    ToolRun run = RunPerf({}, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.cause + "\nRun with --help for more information.\n");
  }
}

}  // namespace
