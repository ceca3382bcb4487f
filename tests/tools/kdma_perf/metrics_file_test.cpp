// kdma_perf --metrics: the Prometheus textfile a node exporter reads. After
// a run it holds every family with its HELP and TYPE, a series per node
// and direction labelled with the device, counters equal to the JSON's
// figures, and it passes promtool's check.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/histogram.h"
#include "report/prometheus.h"
#include "support/perf_run.h"

namespace {

using Json = nlohmann::json;

class MetricsFile : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::vector<std::string> kFamilies = {
    "kdma_perf_run_info",         "kdma_perf_bytes_total",
    "kdma_perf_transfers_total",  "kdma_perf_failed_total",
    "kdma_perf_mismatches_total", "kdma_perf_throughput_bytes_per_second",
    "kdma_perf_latency_seconds",  "kdma_perf_running",
    "kdma_perf_exit_status"};

// The samples of a metrics text: "name{labels}" to its value.
std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

std::string Labels(const std::string& node, const std::string& direction) {
  return "{node=\"" + node + "\",direction=\"" + direction + "\",device=\"" +
         PrometheusLabelValue(DevicePath()) + "\"}";
}

// promtool's verdict on the file; skipped with why when it is missing.
void ExpectPromtoolPasses(const std::string& path) {
  if (access("/usr/bin/promtool", X_OK) != 0) {
    printf("promtool check skipped: /usr/bin/promtool is not installed (package prometheus)\n");
    return;
  }
  ToolRun check = RunProgram("/bin/sh", {"-c", "/usr/bin/promtool check metrics < '" + path + "'"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(MetricsFile, ARunLeavesItsFiguresInEveryFamilyWithTheJsonsCounts) {
  const std::string dir = TestDir();
  const std::string metrics = dir + "/kdma.prom", json = dir + "/run.json";
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,e31"},
                        {"run", "c2h_0", "--time", "0.05", "--interval", "0.01", "--size", "64k",
                         "--warmup", "0", "--metrics", metrics, "--json", json, "--quiet"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string text = ReadBytes(metrics);
  for (const std::string& family : kFamilies) {
    EXPECT_NE(text.find("# HELP " + family + " "), std::string::npos) << family;
    EXPECT_NE(text.find("# TYPE " + family + " "), std::string::npos) << family;
  }
  EXPECT_NE(text.find("# TYPE kdma_perf_bytes_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE kdma_perf_latency_seconds histogram\n"), std::string::npos);
  const Json result = Json::parse(ReadBytes(json))["results"][0];
  std::map<std::string, std::string> samples = Samples(text);
  const std::string labels = Labels("c2h_0", "read");
  EXPECT_EQ(samples["kdma_perf_bytes_total" + labels], std::to_string(result["bytes"].get<long>()));
  EXPECT_EQ(samples["kdma_perf_transfers_total" + labels],
            std::to_string(result["transfers"].get<long>()));
  EXPECT_EQ(samples["kdma_perf_failed_total" + labels], "1");
  EXPECT_EQ(samples["kdma_perf_failed_total" + labels],
            std::to_string(result["failed"].get<long>()));
  EXPECT_EQ(samples["kdma_perf_mismatches_total" + labels], "0");
  EXPECT_EQ(samples["kdma_perf_latency_seconds_count" + labels],
            samples["kdma_perf_transfers_total" + labels]);
  EXPECT_EQ(samples["kdma_perf_latency_seconds_bucket{node=\"c2h_0\",direction=\"read\",device=\"" +
                    PrometheusLabelValue(DevicePath()) + "\",le=\"+Inf\"}"],
            samples["kdma_perf_transfers_total" + labels]);
  EXPECT_EQ(samples["kdma_perf_run_info{command=\"run\",node=\"c2h_0\",direction=\"read\","
                    "device=\"" +
                    PrometheusLabelValue(DevicePath()) + "\"}"],
            "1");
  EXPECT_EQ(samples["kdma_perf_running" + labels], "0");
  EXPECT_EQ(samples["kdma_perf_exit_status" + labels], "1");
  // The gauge is the last interval's.
  const Json last = Json::parse(ReadBytes(json))["intervals"].back();
  EXPECT_DOUBLE_EQ(std::stod(samples["kdma_perf_throughput_bytes_per_second" + labels]),
                   last["mb_per_s"].get<double>() * 1e6);
  ExpectPromtoolPasses(metrics);
  // Replaced whole: nothing of it is left beside it.
  EXPECT_FALSE(FileExists(metrics + ".kdma-partial"));
}

TEST_F(MetricsFile, AResultPathRefusedBeforeTheRunLeavesTheOtherDocumentsTheLogAndMetricsToo) {
  // One result path fails its check before the card is touched: the run
  // ends there with status 2, and every other document asked for is
  // written, the log's lines and the metrics among them; a log that cannot
  // be opened either is said after the first.
  const std::string dir = TestDir();
  const std::string metrics = dir + "/kdma.prom", log = dir + "/run.log", json = dir + "/run.json";
  const std::string refused = "cannot open " + dir + " for writing: error 5 (access denied)";
  struct Case {
    std::vector<std::string> paths;
    std::string err;
    bool has_json, has_log;
  };
  const std::vector<Case> cases = {
      {{"--json", dir, "--log", log}, "Error: " + refused + "\n", false, true},
      {{"--json", json, "--log", dir}, "Error: " + refused + "\n", true, false},
      {{"--json", dir, "--log", "/proc/nope/run.log"},
       "Error: " + refused +
           "\nError: cannot open /proc/nope/run.log for writing: error 3 (the folder does not "
           "exist)\n",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths[1] + " " + c.paths[3]);
    std::vector<std::string> args = {"run", "c2h_0", "--transfers", "3", "--metrics", metrics};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    ToolRun run = RunPerf({}, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    std::map<std::string, std::string> samples = Samples(ReadBytes(metrics));
    EXPECT_EQ(samples["kdma_perf_exit_status{node=\"c2h_0\",direction=\"read\",device=\"\"}"], "2");
    EXPECT_EQ(FileExists(json), c.has_json);
    if (c.has_json) {
      EXPECT_EQ(Json::parse(ReadBytes(json))["status"], 2);
    }
    EXPECT_EQ(FileExists(log), c.has_log);
    if (c.has_log) {
      const std::string lines = ReadBytes(log);
      const size_t end = lines.find('\n');
      ASSERT_NE(end, std::string::npos) << lines;
      EXPECT_EQ(Json::parse(lines.substr(0, end))["type"], "start");
      const Json last = Json::parse(lines.substr(end + 1));
      EXPECT_EQ(last["type"], "end");
      EXPECT_EQ(last["status"], 2);
      EXPECT_EQ(last["error"], refused);
    }
    unlink(metrics.c_str());
    unlink(json.c_str());
    unlink(log.c_str());
    sim::Reset();
  }
}

TEST_F(MetricsFile, ARunningRunSaysSoAndItsEndReplacesIt) {
  const std::string metrics = TestDir() + "/live.prom";
  Child child = StartPerfChild(
      {"--rate", "1000", "--latency-us", "4"},
      {"run", "c2h_0", "--time", "1000", "--interval", "10ms", "--metrics", metrics, "--quiet"});
  ASSERT_TRUE(WaitFor(&child, FileHoldsLines(metrics, "kdma_perf_running{", 1)));
  const std::string labels = Labels("c2h_0", "read");
  // The file as the collector finds it mid-run: whole, running, no status.
  std::map<std::string, std::string> live = Samples(ReadBytes(metrics));
  EXPECT_EQ(live["kdma_perf_running" + labels], "1");
  EXPECT_EQ(live.count("kdma_perf_exit_status" + labels), 0u);
  ExpectPromtoolPasses(metrics);
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(metrics, "kdma_perf_running{", 1), SIGINT));
  EXPECT_EQ(child.status, 1);
  std::map<std::string, std::string> ended = Samples(ReadBytes(metrics));
  EXPECT_EQ(ended["kdma_perf_running" + labels], "0");
  EXPECT_EQ(ended["kdma_perf_exit_status" + labels], "1");
  EXPECT_GE(std::stoull(ended["kdma_perf_transfers_total" + labels]),
            std::stoull(live["kdma_perf_transfers_total" + labels]));
}

TEST_F(MetricsFile, AStuckRequestLeavesTheJsonsCountsAndItsIntervalInTheLog) {
  // Three transfers of 64 B, then a read that stays in the driver: the
  // step in progress never reports itself, but its row is in the JSON.
  const std::vector<std::string> card = {"--rate", "1000", "--reads", "c2h_0=64,64,64,stuck"};
  const struct {
    const char* name;
    std::vector<std::string> args;
    size_t job;     // c2h_0's among the JSON's jobs, or its results' only row
    int intervals;  // the log's lines of c2h_0's intervals
  } cases[] = {
      {"run", {"run", "c2h_0", "--size", "64"}, 0, 1},
      {"sweep", {"sweep", "c2h_0", "--max", "64", "--transfers", "5"}, 0, 0},
      {"several nodes", {"run", "h2c_0,c2h_0", "--size", "64", "--transfers", "5"}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TestDir() + "/" + std::to_string(&c - cases);
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    const std::string metrics = dir + "/kdma.prom", json = dir + "/r.json", log = dir + "/r.log";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--warmup", "0", "--timeout", "100", "--metrics", metrics, "--json",
                             json, "--log", log, "--quiet"});
    ToolRun run = RunPerfChild(card, args);
    EXPECT_EQ(run.status, 1) << run.err;
    const Json doc = Json::parse(ReadBytes(json));
    const Json result = doc.contains("jobs") ? doc["jobs"][c.job] : doc["results"][c.job];
    EXPECT_EQ(result["transfers"], 3);
    EXPECT_EQ(result["failed"], 1);
    std::map<std::string, std::string> samples = Samples(ReadBytes(metrics));
    const std::string labels = Labels("c2h_0", "read");
    EXPECT_EQ(samples["kdma_perf_transfers_total" + labels], "3");
    EXPECT_EQ(samples["kdma_perf_bytes_total" + labels], "192");
    EXPECT_EQ(samples["kdma_perf_failed_total" + labels], "1");
    EXPECT_EQ(samples["kdma_perf_latency_seconds_count" + labels], "3");
    EXPECT_EQ(samples["kdma_perf_exit_status" + labels], "1");
    // The log holds the interval line the run printed of the stuck step.
    EXPECT_EQ(CountLinesWith(ReadBytes(log), "\"type\":\"interval\",\"time\""),
              (size_t)c.intervals + (c.args[1] == "h2c_0,c2h_0" ? 2 : 0))
        << ReadBytes(log);
  }
}

TEST_F(MetricsFile, EveryCommandsSeriesPassPromtool) {
  const std::string dir = TestDir();
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::vector<std::string> series;  // node/direction labels each
  } cases[] = {
      {{"--rate", "1000"},
       {"sweep", "c2h_0", "--min", "4k", "--max", "8k", "--time", "0.01"},
       {Labels("c2h_0", "read")}},
      {{"--rate", "1000"},
       {"run", "c2h_0,h2c_1", "--time", "0.02", "--interval", "0.01"},
       {Labels("c2h_0", "read"), Labels("h2c_1", "write")}},
      {{"--corrupt", "user=0x10:0x5a"},
       {"memtest", "user", "--passes", "2"},
       {Labels("user", "both")}},
      {{"--loopback", "h2c_0=c2h_0", "--rate", "1000"},
       {"loopback", "h2c_0:c2h_0", "--count", "10"},
       {Labels("h2c_0", "write"), Labels("c2h_0", "read")}},
  };
  for (const auto& c : cases) {
    const std::string metrics = dir + "/" + c.args[0] + ".prom";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--metrics", metrics, "--quiet"});
    ToolRun run = RunPerf(c.card, args);
    std::map<std::string, std::string> samples = Samples(ReadBytes(metrics));
    for (const std::string& labels : c.series) {
      EXPECT_EQ(samples.count("kdma_perf_bytes_total" + labels), 1u) << c.args[0] << labels;
      EXPECT_EQ(samples["kdma_perf_exit_status" + labels], std::to_string(run.status)) << c.args[0];
    }
    ExpectPromtoolPasses(metrics);
  }
  // memtest's mismatches are its mismatching bytes: 4 patterns, 2 passes,
  // one byte each.
  EXPECT_EQ(Samples(ReadBytes(
                dir + "/memtest.prom"))["kdma_perf_mismatches_total" + Labels("user", "both")],
            "8");
  EXPECT_EQ(Samples(ReadBytes(
                dir + "/loopback.prom"))["kdma_perf_transfers_total" + Labels("c2h_0", "read")],
            "10");
}

TEST(Prometheus, LabelValuesAndHistogramsAsTheFormatWritesThem) {
  EXPECT_EQ(PrometheusLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(PrometheusLabelValue("\\\\?\\sim#kdma#0"), "\\\\\\\\?\\\\sim#kdma#0");
  // The format is UTF-8: a path in another encoding is replaced as the JSON
  // replaces it.
  EXPECT_EQ(PrometheusLabelValue("/dev/\xFF_c2h_0"), "/dev/\xEF\xBF\xBD_c2h_0");
  std::string help;
  AddPrometheusFamily(&help, "x_total", "counter", "a \\ b\nc");
  EXPECT_EQ(help, "# HELP x_total a \\\\ b\\nc\n# TYPE x_total counter\n");
  // 3 us, 3 us, 40 ms and 20 s (past the last bound): cumulative counts.
  LatencyHistogram latency;
  for (uint64_t ns : {3000ull, 3000ull, 40000000ull, 20000000000ull}) HistogramRecord(&latency, ns);
  std::string text;
  AddPrometheusHistogram(&text, "t_seconds", {{"node", "c2h_0"}}, latency, {1e-6, 5e-6, 0.05, 10});
  EXPECT_EQ(text,
            "t_seconds_bucket{node=\"c2h_0\",le=\"1e-06\"} 0\n"
            "t_seconds_bucket{node=\"c2h_0\",le=\"5e-06\"} 2\n"
            "t_seconds_bucket{node=\"c2h_0\",le=\"0.05\"} 3\n"
            "t_seconds_bucket{node=\"c2h_0\",le=\"10\"} 3\n"
            "t_seconds_bucket{node=\"c2h_0\",le=\"+Inf\"} 4\n"
            "t_seconds_sum{node=\"c2h_0\"} 20.040006\n"
            "t_seconds_count{node=\"c2h_0\"} 4\n");
  // A bucket counts at a bound by its middle value, but the exact smallest
  // and largest values settle a bound they are on: the constant latency
  // of a simulated card, on a bound, counts at it (le is "at most").
  const struct {
    uint64_t ns;
    double bound;
    const char* first_line;
  } on_bounds[] = {
      {1000, 1e-6, "t_seconds_bucket{le=\"5e-07\"} 0\nt_seconds_bucket{le=\"1e-06\"} 2\n"},
      {2500, 2.5e-6, "t_seconds_bucket{le=\"1.25e-06\"} 0\nt_seconds_bucket{le=\"2.5e-06\"} 2\n"}};
  for (const auto& c : on_bounds) {
    LatencyHistogram on;
    for (int i = 0; i < 2; i++) HistogramRecord(&on, c.ns);
    text.clear();
    AddPrometheusHistogram(&text, "t_seconds", {}, on, {c.bound / 2, c.bound});
    EXPECT_EQ(text.substr(0, text.find("t_seconds_bucket{le=\"+Inf\"}")), std::string(c.first_line))
        << c.ns;
  }
  EXPECT_EQ(PrometheusLatencyBounds().front(), 1e-6);
  EXPECT_EQ(PrometheusLatencyBounds().back(), 10);
  EXPECT_EQ(PrometheusLatencyBounds().size(), 22u);
}

}  // namespace
