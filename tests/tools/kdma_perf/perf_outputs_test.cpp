// kdma_perf's result files: the JSON document against its key list, the
// CSV with a row per size and the JSON's figures, the SVG plot with the
// failures and how the run ended, the interval CSV, standard
// output as any of them (the human lines move to standard error), --quiet,
// and a file that cannot take what is written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_reports.h"
#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

// Each test runs kdma_perf on the simulated card through RunPerf, with its result files under
// TestDir(), then reads those files back with ReadBytes and checks them. The JSON is held to fixed
// key lists, and the CSV, the plot and the standard output forms are held to the JSON, to a second
// run or to counts worked out from the link's timing. Comparing separate runs works because time
// is simulated and the same options give the same figures. TearDown resets the card even when an
// ASSERT has ended a test early.
class PerfOutputs : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};

// Keys in the document's order.
using OrderedJson = nlohmann::ordered_json;

// Needs the ordered type: plain nlohmann::json sorts its keys, which would hide the order the
// document was written in. As the result is a list, comparing it fails on a key that is missing,
// added or moved.
std::vector<std::string> Keys(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Callers end the part with the closing quote of the class, so that class="p50" does not also
// count class="p50-line".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// The documented keys, in the order the document has them.
const std::vector<std::string> kCommonSettings = {
    "time",   "transfers", "warmup",     "device", "address", "align", "cpu",  "eop",
    "verify", "pattern",   "timeout_ms", "json",   "csv",     "plot",  "quiet"};
// Expected of every entry in "results", for sweep and run alike.
const std::vector<std::string> kResultKeys = {
    "size",    "transfers", "failed",          "mismatches", "bytes",    "warmup_failed",
    "seconds", "mb_per_s",  "transfers_per_s", "latency_us", "complete", "first_failure"};
const std::vector<std::string> kLatencyKeys = {"min", "p50", "p90", "p99", "p999", "max", "mean"};

// The head is taken by value and extended, so the shared list of common settings stays as it is. A
// command's own settings come first, as in the document.
std::vector<std::string> Joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(PerfOutputs, TheJsonHasTheDocumentedKeys) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> top;
    std::vector<std::string> settings;
  } cases[] = {
      {{"sweep", "c2h_0", "--max", "256", "--transfers", "2"},
       {"tool", "version", "command", "device", "started", "host", "command_line", "card", "node",
        "node_path", "direction", "settings", "results", "model", "interrupted", "timed_out",
        "stuck", "error", "status"},
       Joined({"min", "max", "steps"}, kCommonSettings)},
      {{"run", "h2c_0", "--transfers", "2"},
       {"tool", "version", "command", "device", "started", "host", "command_line", "card", "node",
        "node_path", "direction", "settings", "results", "intervals", "interrupted", "timed_out",
        "stuck", "error", "status"},
       {"size", "interval", "time", "transfers", "warmup", "device", "address", "align", "cpu",
        "eop", "verify", "pattern", "timeout_ms", "json", "csv", "plot", "interval_csv", "quiet"}},
  };
  for (const auto& c : cases) {
    const std::string json = TestDir() + "/keys.json";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", json});
    ToolRun run = RunPerf(kLink, args);
    ASSERT_EQ(run.status, 0);
    OrderedJson doc = OrderedJson::parse(ReadBytes(json));
    EXPECT_EQ(Keys(doc), c.top);
    EXPECT_EQ(Keys(doc["settings"]), c.settings);
    for (const OrderedJson& result : doc["results"]) {
      EXPECT_EQ(Keys(result), kResultKeys);
      EXPECT_EQ(Keys(result["latency_us"]), kLatencyKeys);
    }
    for (const OrderedJson& interval : doc.value("intervals", OrderedJson::array())) {
      EXPECT_EQ(Keys(interval),
                (std::vector<std::string>{"elapsed_seconds", "seconds", "mb_per_s",
                                          "total_mb_per_s", "total_transfers", "total_failed",
                                          "total_bytes", "latency_us"}));
      EXPECT_EQ(Keys(interval["latency_us"]), (std::vector<std::string>{"p50", "p99", "max"}));
    }
    if (c.args[0] == "sweep") {
      EXPECT_EQ(Keys(doc["model"]), (std::vector<std::string>{
                                        "fitted", "overhead_us", "bandwidth_mb_per_s",
                                        "half_bandwidth_bytes", "ninety_percent_bytes",
                                        "max_residual", "max_residual_size", "overhead_clamped"}));
    }
  }
  // A failure's record, and a model that was not fitted.
  const std::string json = TestDir() + "/failure.json";
  RunPerf({"--reads", "c2h_0=e5", "--corrupt", "c2h_0=1:0"},
          {"sweep", "c2h_0", "--max", "64", "--transfers", "2", "--warmup", "0", "--verify",
           "--json", json});
  OrderedJson doc = OrderedJson::parse(ReadBytes(json));
  EXPECT_EQ(Keys(doc["results"][0]["first_failure"]),
            (std::vector<std::string>{"warmup", "transfer", "bytes", "error", "timed_out",
                                      "over_reported", "mismatched_bytes", "first_mismatch"}));
  EXPECT_EQ(Keys(doc["model"]), (std::vector<std::string>{"fitted", "reason"}));
}

TEST_F(PerfOutputs, TheCsvHasARowPerSizeWithTheFiguresOfTheJson) {
  const std::string json = TestDir() + "/rows.json";
  const std::string csv = TestDir() + "/rows.csv";
  // 700 MB/s gives times that are not whole nanoseconds (64 B take about 91.4 ns on top of the 3
  // us), so the rows compare rounded figures too.
  ToolRun run = RunPerf({"--rate", "700", "--latency-us", "3"},
                        {"sweep", "c2h_0", "--max", "64Ki", "--steps", "2", "--time", "0.002",
                         "--json", json, "--csv", csv, "--quiet"});
  ASSERT_EQ(run.status, 0);
  Json results = Json::parse(ReadBytes(json))["results"];
  std::vector<std::string> lines;
  std::string text = ReadBytes(csv);
  // Each pass takes one line and moves past its newline, and the loop ends when that newline was
  // the last byte. The ASSERT also keeps the loop finite: npos + 1 wraps to 0 and would start the
  // text over.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last row ends its line";
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // One line more than the results, for the header. This must hold before the rows below are
  // indexed with i + 1.
  ASSERT_EQ(lines.size(), results.size() + 1);
  EXPECT_EQ(lines[0],
            "size,transfers,failed,mismatches,bytes,warmup_failed,seconds,mb_per_s,"
            "transfers_per_s,latency_min_us,latency_p50_us,latency_p90_us,latency_p99_us,"
            "latency_p999_us,latency_max_us,latency_mean_us,complete");
  for (size_t i = 0; i < results.size(); i++) {
    const Json& r = results[i];
    const Json& l = r["latency_us"];
    // The expected row is printed from the JSON's numbers at the CSV's precision: nine decimals
    // for seconds, six for MB/s and three for the other fractions. The counts are read as unsigned
    // long long because snprintf takes them by the %llu in its format. The closing 1 is
    // "complete", as no size was cut short.
    char row[512];
    snprintf(row, sizeof row,
             "%llu,%llu,%llu,%llu,%llu,%llu,%.9f,%.6f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,1",
             r["size"].get<unsigned long long>(), r["transfers"].get<unsigned long long>(),
             r["failed"].get<unsigned long long>(), r["mismatches"].get<unsigned long long>(),
             r["bytes"].get<unsigned long long>(), r["warmup_failed"].get<unsigned long long>(),
             r["seconds"].get<double>(), r["mb_per_s"].get<double>(),
             r["transfers_per_s"].get<double>(), l["min"].get<double>(), l["p50"].get<double>(),
             l["p90"].get<double>(), l["p99"].get<double>(), l["p999"].get<double>(),
             l["max"].get<double>(), l["mean"].get<double>());
    EXPECT_EQ(lines[i + 1], row);
  }
}

// A plot with its start time (2027-01-03T05:34:46Z) put as T.
std::string WithoutStartTime(std::string svg) {
  const size_t at = svg.find("Z; ");
  if (at != std::string::npos && at >= 19) svg.replace(at - 19, 19, "T");
  return svg;
}

TEST_F(PerfOutputs, StandardOutputCarriesTheFileAloneAndTheLinesMoveToStandardError) {
  ToolRun lines = RunPerf(kLink, {"sweep", "c2h_0", "--max", "128", "--transfers", "2"});
  const std::string json = TestDir() + "/file.json";
  const std::string csv = TestDir() + "/file.csv";
  const std::string svg = TestDir() + "/file.svg";
  RunPerf(kLink, {"sweep", "c2h_0", "--max", "128", "--transfers", "2", "--json", json, "--csv",
                  csv, "--plot", svg});
  const struct {
    const char* option;
    std::string file;
  } cases[] = {{"--json", json}, {"--csv", csv}, {"--plot", svg}};
  for (const auto& c : cases) {
    ToolRun run =
        RunPerf(kLink, {"sweep", "c2h_0", "--max", "128", "--transfers", "2", c.option, "-"});
    EXPECT_EQ(run.status, 0) << c.option;
    EXPECT_EQ(run.err, lines.out) << c.option;
    // The same document as the file's, but for the setting naming it (and
    // the command line and start time saying so).
    std::string want = ReadBytes(c.file);
    if (std::string(c.option) == "--json") {
      Json doc = Json::parse(run.out), file = Json::parse(want);
      file["command_line"] = doc["command_line"];
      file["started"] = doc["started"];
      file["settings"]["json"] = "-";
      file["settings"]["csv"] = nullptr;
      file["settings"]["plot"] = nullptr;
      EXPECT_EQ(doc, file);
    } else if (std::string(c.option) == "--plot") {
      // The plot names the run's start time, to the second, in its facts
      // line; the two runs may start in different seconds.
      EXPECT_EQ(WithoutStartTime(run.out), WithoutStartTime(want)) << c.option;
    } else {
      EXPECT_EQ(run.out, want) << c.option;
    }
  }
}

// The sizes double from 64 B (2^6) to 4 MiB (2^22), which makes 17. The model must give back the
// link's own options, and half the bandwidth is reached where the data takes as long as the
// overhead: 4 us at 1000 MB/s is 4000 bytes, or 3.91 KiB.
TEST_F(PerfOutputs, ThePlotShowsEverySizeAndTheModel) {
  const std::string svg = TestDir() + "/sweep.svg";
  ToolRun run = RunPerf(
      kLink, {"sweep", "c2h_0", "--max", "4Mi", "--transfers", "2", "--plot", svg, "--quiet"});
  ASSERT_EQ(run.status, 0);
  std::string plot = ReadBytes(svg);
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(plot.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_EQ(plot.substr(plot.size() - 7), "</svg>\n");
  EXPECT_NE(plot.find(">kdma_perf sweep: c2h_0 (read)</text>"), std::string::npos);
  EXPECT_EQ(Count(plot, "<circle class=\"measured\""), 17u);
  EXPECT_EQ(Count(plot, "<circle class=\"p50\""), 17u);
  EXPECT_EQ(Count(plot, "<rect class=\"p99\""), 17u);
  EXPECT_EQ(Count(plot, "<polyline class=\"model\""), 1u);
  EXPECT_NE(plot.find("model: t0 = 4 us, B = 1000 MB/s, B/2 at 3.91 KiB"), std::string::npos);
}

TEST_F(PerfOutputs, ASweepSizeWithoutASuccessfulTransferIsMarkedFailed) {
  // 64 B's one transfer fails; 128 B to 1 KiB are measured.
  const std::string svg = TestDir() + "/failed.svg";
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=e31"},
                        {"sweep", "c2h_0", "--max", "1Ki", "--transfers", "1", "--warmup", "0",
                         "--plot", svg, "--quiet"});
  // One failed size is enough for status 1, though the other four were measured and plotted.
  EXPECT_EQ(run.status, 1);
  std::string plot = ReadBytes(svg);
  EXPECT_EQ(Count(plot, "<circle class=\"measured\""), 4u);
  EXPECT_EQ(Count(plot, "<circle class=\"p50\""), 4u);
  // The one failed size is marked twice, and it has no measured or p50 circle among those counted
  // above.
  EXPECT_EQ(Count(plot, "<path class=\"failed\""), 2u);
  EXPECT_EQ(Count(plot, ">failed: no successful transfer<"), 2u);
}

TEST_F(PerfOutputs, ARunIsPlottedOverItsTimeAJobALine) {
  // 10 ms of 64 KiB transfers (69.536 us each) in 1 ms intervals, each
  // ending with the transfer past it: a step and a marker for each interval
  // the JSON has.
  const std::string svg = TestDir() + "/run.svg", json = TestDir() + "/run.json";
  ToolRun run =
      RunPerf(kLink, {"run", "c2h_0", "--size", "64Ki", "--time", "0.01", "--interval", "0.001",
                      "--warmup", "0", "--plot", svg, "--json", json, "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string plot = ReadBytes(svg);
  size_t intervals = Json::parse(ReadBytes(json))["intervals"].size();
  // An interval needs 15 transfers to pass 1 ms (1.04304 ms). The run passes 10 ms with its 144th
  // transfer, so there are nine whole intervals and a last one of 9 transfers.
  EXPECT_EQ(intervals, 10u);
  EXPECT_NE(plot.find(">kdma_perf run: c2h_0 (read)</text>"), std::string::npos);
  EXPECT_NE(plot.find(">elapsed time (s)<"), std::string::npos);
  EXPECT_EQ(Count(plot, "<polyline class=\"mbps-line\""), 1u);
  EXPECT_EQ(Count(plot, "<polyline class=\"p50-line\""), 1u);
  EXPECT_EQ(Count(plot, "<polyline class=\"p99-line\""), 1u);
  EXPECT_EQ(Count(plot, "<circle class=\"mbps\""), intervals);
  EXPECT_EQ(Count(plot, "<circle class=\"p50\""), intervals);
  EXPECT_EQ(Count(plot, "<rect class=\"p99\""), intervals);

  // Three nodes: a line of each job in each panel, named in the legends.
  run = RunPerf(kLink, {"run", "c2h_0,c2h_1,h2c_0", "--size", "64Ki", "--time", "0.01",
                        "--interval", "0.001", "--warmup", "0", "--plot", svg, "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  plot = ReadBytes(svg);
  EXPECT_NE(plot.find(">kdma_perf run: c2h_0 (read), c2h_1 (read), h2c_0 (write)</text>"),
            std::string::npos);
  for (const char* line : {"mbps-line", "p50-line", "p99-line"})
    EXPECT_EQ(Count(plot, std::string("<polyline class=\"") + line + "\""), 3u) << line;
  // The angle brackets keep the title from counting, since there the names follow a space or are
  // followed by a comma. What is left is one entry in each of two legends.
  for (const char* job : {">c2h_0 (read)<", ">c2h_1 (read)<", ">h2c_0 (write)<"})
    EXPECT_EQ(Count(plot, job), 2u) << job;
}

// The first of the two transfers fails and the second succeeds. The summary is silenced, but the
// error line still comes out and the status is still 1.
TEST_F(PerfOutputs, QuietLeavesTheErrorsAlone) {
  ToolRun run = RunPerf({"--reads", "c2h_0=e31"},
                        {"run", "c2h_0", "--transfers", "2", "--warmup", "0", "--quiet"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: c2h_0 at 1 MiB, transfer 1: ReadFile failed with error 31 (the device failed "
            "the request) after 0 of 1048576 "
            "bytes\n");
}

// /dev/full opens like any file but fails writes with "no space left", so the error arises only
// when the document is written, after transfers that went well. It must be the only line on
// standard error.
TEST_F(PerfOutputs, AFileThatCannotTakeItsDocumentFailsTheRun) {
  for (const char* option : {"--json", "--csv", "--plot"}) {
    ToolRun run =
        RunPerf(kLink, {"sweep", "c2h_0", "--max", "128", "--transfers", "1", option, "/dev/full"});
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.err, "Error: cannot write /dev/full\n") << option;
  }
}

// 64 KiB transfers take 69.536 us on the link: 15 to a 1 ms interval.
// c2h_0's 21st to 23rd and 34th requests fail.
const std::vector<std::string> kFailingLink = {
    "--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=" + [] {
      std::string list;
      for (int i = 1; i <= 34; i++)
        list += std::string(i > 1 ? "," : "") + ((i >= 21 && i <= 23) || i == 34 ? "e31" : "65536");
      return list;
    }()};

TEST_F(PerfOutputs, ARunPlotMarksEachIntervalWithFailuresAndSaysWhatRanWhere) {
  const std::string svg = TestDir() + "/run.svg", json = TestDir() + "/run.json";
  ToolRun run =
      RunPerf(kFailingLink, {"run", "c2h_0", "--size", "64Ki", "--time", "0.003", "--interval",
                             "0.001", "--warmup", "0", "--plot", svg, "--json", json, "--quiet"});
  EXPECT_EQ(run.status, 1);
  std::string plot = ReadBytes(svg);
  Json doc = Json::parse(ReadBytes(json));
  ASSERT_EQ(doc["intervals"].size(), 3u);
  EXPECT_EQ(doc["intervals"][1]["total_failed"], 3);
  EXPECT_EQ(doc["intervals"][2]["total_failed"], 4);
  EXPECT_EQ(Count(plot, "class=\"failed-interval\""), 2u);
  EXPECT_EQ(Count(plot, "<title>3 failed</title>"), 1u);
  EXPECT_EQ(Count(plot, "<title>1 failed</title>"), 1u);
  EXPECT_NE(plot.find(">4 of 47 transfers failed<"), std::string::npos);
  const std::string facts = ">" + DevicePath() + " on " + doc["host"].get<std::string>() + ", " +
                            doc["started"].get<std::string>() + "; transfers of 64 KiB<";
  EXPECT_NE(plot.find(facts), std::string::npos) << plot.substr(0, 900);

  // A run that passed has no warning; one that was cut short says where.
  sim::Reset();
  run = RunPerf(kLink,
                {"run", "c2h_0", "--size", "64Ki", "--time", "0.003", "--plot", svg, "--quiet"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Count(ReadBytes(svg), "class=\"warning\""), 0u);
  sim::Reset();
  run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=65536,65536,hang"},
                {"run", "c2h_0", "--size", "64Ki", "--time", "1", "--warmup", "0", "--timeout",
                 "20", "--plot", svg, "--quiet"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(ReadBytes(svg).find(">cut short at 0.000143072 s (a request ran over the 20 ms limit); "
                                "1 of 3 transfers failed<"),
            std::string::npos)
      << ReadBytes(svg).substr(0, 900);
}

TEST_F(PerfOutputs, AnInterruptedSweepPlotSaysWhereItStoppedAndWhetherTheModelWasFitted) {
  const struct {
    const char* reads;
    std::string warning;
  } cases[] = {
      {"c2h_0=64,64,128,hang",
       "cut short at 128 B (a request ran over the 20 ms limit): 2 of 5 sizes ran; the model "
       "fitted to them; failed transfers at 1 of 2 sizes"},
      {"c2h_0=64,hang",
       "cut short at 64 B (a request ran over the 20 ms limit): 1 of 5 sizes ran; no model: needs "
       "points at 2 or more distinct sizes; failed transfers at 1 of 1 sizes"},
  };
  const std::string svg = TestDir() + "/sweep.svg";
  for (const auto& c : cases) {
    ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", c.reads},
                          {"sweep", "c2h_0", "--max", "1Ki", "--transfers", "2", "--warmup", "0",
                           "--timeout", "20", "--plot", svg, "--quiet"});
    EXPECT_EQ(run.status, 1) << c.reads;
    std::string plot = ReadBytes(svg);
    EXPECT_NE(plot.find(">" + c.warning + "<"), std::string::npos) << plot.substr(0, 900);
    EXPECT_NE(plot.find("; transfers of 64 B to 1 KiB<"), std::string::npos) << c.reads;
    sim::Reset();
  }
}

TEST_F(PerfOutputs, TheIntervalCsvHasARowPerIntervalAndJob) {
  const std::string csv = TestDir() + "/intervals.csv", json = TestDir() + "/run.json";
  const std::string log = TestDir() + "/run.log";
  ToolRun run = RunPerf(kFailingLink, {"run", "c2h_0,h2c_0", "--size", "64Ki", "--time", "0.003",
                                       "--interval", "0.001", "--warmup", "0", "--interval-csv",
                                       csv, "--json", json, "--log", log, "--quiet"});
  EXPECT_EQ(run.status, 1);
  // Each row its interval's own counts: c2h_0's add up to its 43
  // transfers and 4 failures.
  EXPECT_EQ(ReadBytes(csv),
            "elapsed_seconds,seconds,job,bytes,transfers,failed,mb_per_s,latency_p50_us,"
            "latency_p99_us,latency_max_us\n"
            "0.001043,0.001043,c2h_0,983040,15,0,942.475840,69.536,69.536,69.536\n"
            "0.002098,0.001055,c2h_0,983040,15,3,931.756142,69.536,69.536,69.536\n"
            "0.003006,0.000908,c2h_0,851968,13,1,938.323818,69.536,69.536,69.536\n"
            "0.001043,0.001043,h2c_0,983040,15,0,942.475840,69.536,69.536,69.536\n"
            "0.002086,0.001043,h2c_0,983040,15,0,942.475840,69.536,69.536,69.536\n"
            "0.003060,0.000974,h2c_0,917504,14,0,942.475840,69.536,69.536,69.536\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["jobs"][0]["transfers"], 43);
  EXPECT_EQ(doc["jobs"][0]["failed"], 4);
  EXPECT_EQ(doc["jobs"][0]["intervals"][1]["latency_us"],
            Json::parse(R"({"p50": 69.536, "p99": 69.536, "max": 69.536})"));
  std::vector<Json> lines = LogLinesOf(log, "interval");
  ASSERT_FALSE(lines.empty());
  for (const Json& line : lines)
    if (!line.contains("aggregate")) {
      EXPECT_EQ(line["latency_us"]["max"], 69.536) << line;
    }

  // On standard output, the human lines move to standard error; with
  // another document there, the command line is refused.
  sim::Reset();
  run = RunPerf(kLink, {"run", "c2h_0", "--size", "64Ki", "--time", "0.002", "--interval", "0.001",
                        "--interval-csv", "-"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("elapsed_seconds,seconds,job,", 0), 0u) << run.out;
  EXPECT_NE(run.err.find("summary: size 64 KiB"), std::string::npos) << run.err;
  run = RunPerf(kLink, {"run", "c2h_0", "--interval-csv", "-", "--json", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("only one of --json, --csv, --plot and --interval-csv can be -"),
            std::string::npos)
      << run.err;
  run = RunPerf(kLink, {"run", "c2h_0", "--transfers", "1", "--interval-csv", "/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: cannot write /dev/full\n");
}

}  // namespace
