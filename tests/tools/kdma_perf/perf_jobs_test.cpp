// kdma_perf run on several nodes at once: a job each, on threads of their
// own, with exact figures on simulated time (each thread keeps its own
// clock), per job and per direction; a job whose transfers fail while the
// others go on; a node that cannot be opened; the JSON and JUnit reports.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Runs kdma_perf on lists of nodes over a simulated card and compares what comes out with figures
// worked out by hand. A test hands RunPerf the simulator's options and then the tool's arguments,
// and gets back the exit status and both output streams; the JSON and JUnit files are read from
// the test's directory. Where it matters how many requests were made, or that none was, the
// simulator's record of calls is asked too. That record is shared state, so it is reset after each
// test and, in the pinning test, between two runs.
class PerfJobs : public testing::Test {
 protected:
  // googletest calls this even when a fatal ASSERT has left the test early, so one test's calls
  // and handles do not leak into the counts of the next.
  void TearDown() override { sim::Reset(); }
};

// At 1000 MB/s a byte takes 1 ns, so a request of b bytes takes 4000 + b ns: 4.064 us for 64 B,
// 8.096 us for 4 KiB, 1052.576 us for 1 MiB. The expected times and rates of the tests with these
// options come from this sum.
const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};
// Its columns are 12 characters wide, except the last, and the expected rows below are padded to
// match.
const std::string kIntervalHead =
    "   elapsed s   read MB/s  write MB/s  total MB/s   transfers   failed\n";
// Simulated time has no jitter, so all requests of one size take equally long and every percentile
// equals the minimum: 1048.576 us of data plus 4 us of latency.
const std::string kLatency1Mi =
    "latency: min 1052.576 us, p50 1052.576 us, p90 1052.576 us, p99 1052.576 us, p99.9 1052.576 "
    "us, max 1052.576 us, mean 1052.576 us\n";

// Takes an ordered_json because the plain json type sorts its keys by name; only the ordered one
// gives them back in the order of the document, which the key test compares.
std::vector<std::string> Keys(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The 2.5 s are checked between transfers, so the last one runs over: 2375 transfers end at
// 2.499868 s, still short of the limit, and the 2376th ends at 2.500921 s.
TEST_F(PerfJobs, ThreeJobsOfBothDirectionsWithExactFiguresEach) {
  // Without a shared link each channel has its 1000 MB/s: a 1 MiB transfer
  // takes 1052.576 us on every job's clock, and 2.5 s take 2376 of them.
  const std::string json = TestDir() + "/jobs.json";
  // No --size is given, so this also fixes the default of 1 MiB.
  ToolRun run = RunPerf(
      kLink, {"run", "c2h_0,c2h_1,h2c_0", "--time", "2.5", "--warmup", "2", "--json", json});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The three jobs share this text because none slows another: 2376 x 1048576 bytes in 2.500921 s
  // make 996.2 MB/s for each.
  const std::string job =
      ": size 1 MiB, transfers 2376, failed 0, in 2.500921 s: 996.2 MB/s, 950.1 transfers/s\n";
  // An interval line adds up the jobs, so its transfers are three times one job's running count: 3
  // x 951 = 2853, 3 x 1902 = 5706, 3 x 2376 = 7128. Read and write rates are kept in separate
  // columns, two jobs in the first and one in the second.
  EXPECT_EQ(run.out,
            "run: c2h_0 (read), c2h_1 (read), h2c_0 (write) on " + DevicePath() + "\n" +
                "size 1 MiB; warm-up transfers 2, then transfers for 2.5 s; a line every 1 s\n" +
                kIntervalHead +
                "    1.001000      1992.4       996.2      2988.6        2853        0\n"
                "    2.002000      1992.4       996.2      2988.6        5706        0\n"
                // The last, partial interval: every job's last 474 transfers.
                "    2.500921      1992.4       996.2      2988.6        7128        0\n"
                "job c2h_0 (read)" +
                job + "  " + kLatency1Mi + "job c2h_1 (read)" + job + "  " + kLatency1Mi +
                "job h2c_0 (write)" + job + "  " + kLatency1Mi +
                "read, 2 jobs: transfers 4752, failed 0: 1992.4 MB/s, 1900.1 transfers/s\n  " +
                kLatency1Mi +
                "write, 1 job: transfers 2376, failed 0: 996.2 MB/s, 950.1 transfers/s\n  " +
                kLatency1Mi +
                "total, 3 jobs: transfers 7128, failed 0: 2988.6 MB/s, 2850.2 transfers/s\n  " +
                kLatency1Mi);
  // Each job made its warm-up and its counted requests, on its own node.
  EXPECT_EQ(CallsNamed("ReadFile").size(), 2u * (2 + 2376));
  // The two warm-up requests reach the node like any other, yet appear in none of the reported
  // counts.
  EXPECT_EQ(CallsNamed("WriteFile").size(), 2u + 2376);
  EXPECT_EQ(sim::OpenHandles(), 0);

  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["status"], 0);
  EXPECT_EQ(doc["nodes"], Json({"c2h_0", "c2h_1", "h2c_0"}));
  ASSERT_EQ(doc["jobs"].size(), 3u);
  // Jobs stand in the JSON in the order of the command line, so index i serves the node, its job
  // and its direction alike.
  const char* directions[] = {"read", "read", "write"};
  for (size_t i = 0; i < 3; i++) {
    const Json& j = doc["jobs"][i];
    EXPECT_EQ(j["direction"], directions[i]);
    EXPECT_EQ(j["node_path"], DevicePath() + "\\" + doc["nodes"][i].get<std::string>());
    EXPECT_EQ(j["transfers"], 2376);
    // The ull suffix is needed: the product is 2491416576, more than a 32-bit int holds.
    EXPECT_EQ(j["bytes"], 2376ull * 1048576);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, since the tool may reach the same
    // value by other arithmetic than this product.
    EXPECT_DOUBLE_EQ(j["seconds"].get<double>(), 2376 * 1052576e-9);
    // MB/s counts 1000000 bytes to the megabyte, although sizes are given in units of 1024.
    EXPECT_DOUBLE_EQ(j["mb_per_s"].get<double>(), 1048576 / 1052576e-9 / 1e6);
    EXPECT_DOUBLE_EQ(j["latency_us"]["p99"].get<double>(), 1052.576);
    EXPECT_EQ(j["complete"], true);
    ASSERT_EQ(j["intervals"].size(), 3u);
    // An interval starts where the one before really ended, not on the whole second. The first
    // ends with transfer 951 at 1.001000 s, so the second must reach 2.001000 s: transfer 1901
    // ends at 2.000947 s, just short, and 1902 closes it. Counted from the start of the run, 1901
    // would have been enough.
    EXPECT_EQ(j["intervals"][1]["total_transfers"], 1902);
    EXPECT_EQ(j["intervals"][2]["total_transfers"], 2376);
    EXPECT_EQ(j["intervals"][2]["total_bytes"], 2376ull * 1048576);
    // What is left after the second interval: 2376 - 1902 = 474 transfers, 0.498921 s. A partial
    // interval carries its own length.
    EXPECT_DOUBLE_EQ(j["intervals"][2]["seconds"].get<double>(), 474 * 1052576e-9);
  }
  const Json& a = doc["aggregate"];
  EXPECT_EQ(a["read"]["jobs"], 2);
  EXPECT_EQ(a["read"]["transfers"], 4752);
  // The rate of a direction is the sum of its jobs' rates, here twice 996.2 MB/s.
  EXPECT_DOUBLE_EQ(a["read"]["mb_per_s"].get<double>(), 2 * 1048576 / 1052576e-9 / 1e6);
  EXPECT_EQ(a["write"]["jobs"], 1);
  EXPECT_EQ(a["write"]["bytes"], 2376ull * 1048576);
  EXPECT_EQ(a["total"]["jobs"], 3);
  EXPECT_EQ(a["total"]["transfers"], 7128);
  // The jobs ran side by side, so the total's time is that of one job, not the sum of three, while
  // bytes and transfers do add up.
  EXPECT_DOUBLE_EQ(a["total"]["seconds"].get<double>(), 2376 * 1052576e-9);
  EXPECT_DOUBLE_EQ(a["total"]["mb_per_s"].get<double>(), 3 * 1048576 / 1052576e-9 / 1e6);
  EXPECT_DOUBLE_EQ(a["total"]["latency_us"]["max"].get<double>(), 1052.576);
  ASSERT_EQ(doc["intervals"].size(), 3u);
  // The combined intervals are stamped with the jobs' own clocks, here the end of transfer 951.
  EXPECT_DOUBLE_EQ(doc["intervals"][0]["elapsed_seconds"].get<double>(), 951 * 1052576e-9);
  EXPECT_DOUBLE_EQ(doc["intervals"][0]["write_mb_per_s"].get<double>(), 1048576 / 1052576e-9 / 1e6);
  EXPECT_EQ(doc["intervals"][1]["total_transfers"], 5706);
  EXPECT_EQ(doc["intervals"][2]["total_transfers"], 7128);
  // The last line divides by the 0.498921 s it covers. Over a nominal second the same 474
  // transfers would show as about 497 MB/s instead of 996.2.
  EXPECT_DOUBLE_EQ(doc["intervals"][2]["write_mb_per_s"].get<double>(), 1048576 / 1052576e-9 / 1e6);
}

TEST_F(PerfJobs, ASharedLinkIsSplitEvenlyAmongTheChannelsOfItsDirection) {
  // A request of b bytes with k channels of its direction open takes
  // 4 us + b / min(rate, link / k): the channels of a direction share its
  // link evenly, and together they move what it carries, less the
  // requests' latency.
  const struct {
    std::string nodes;
    // Both are kept as text for the command line: the rate is what one channel can do alone, the
    // link what one direction carries in all. Reads and writes do not compete, which is why the
    // third case gives its writer the full 1000 while two readers get 500 each.
    std::string rate, link;
    double read_each, write_each;  // MB/s of each channel, at the link's share
    // Number of jobs in each direction; with 0 the aggregate of that direction must be null.
    size_t reads, writes;
  } cases[] = {
      {"c2h_0,c2h_1", "1000", "1000", 500, 0, 2, 0},
      {"c2h_0,c2h_1,c2h_2,c2h_3", "1000", "2000", 500, 0, 4, 0},
      {"c2h_0,c2h_1,h2c_0", "1000", "1000", 500, 1000, 2, 1},
      {"h2c_0,h2c_1,h2c_2,c2h_0", "2000", "1200", 1200, 400, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodes + " on a link of " + c.link);
    const std::string json = TestDir() + "/link.json";
    // The transfers are large so that latency hardly counts: at 500 MB/s, 4 us are 0.1 % of a 2
    // MiB request but would be a third of a 4 KiB one, and the link would look far from full.
    ToolRun run = RunPerf({"--rate", c.rate, "--latency-us", "4", "--link", c.link},
                          {"run", c.nodes, "--size", "2Mi", "--transfers", "50", "--warmup", "1",
                           "--quiet", "--json", json});
    ASSERT_EQ(run.status, 0) << run.err;
    Json doc = Json::parse(ReadBytes(json));
    for (const Json& job : doc["jobs"]) {
      // In the last case three writers share 1200 MB/s, so each gets min(2000, 1200 / 3) = 400,
      // while the only reader is held to min(2000, 1200 / 1) = 1200. At 500 MB/s a request takes
      // 4000 + 4194304 ns, and fifty of them 0.2099152 s.
      double each = job["direction"] == "read" ? c.read_each : c.write_each;
      // Exact, to the clock's tick of a picosecond.
      double seconds = 50 * (4000 + 2097152e3 / each) * 1e-9;
      EXPECT_EQ(job["transfers"], 50);
      EXPECT_NEAR(job["seconds"].get<double>(), seconds, 1e-12) << job["node"];
      EXPECT_NEAR(job["mb_per_s"].get<double>(), 50 * 2097152 / seconds / 1e6, 1e-6);
    }
    const Json& a = doc["aggregate"];
    double link = std::stod(c.link);
    const struct {
      const char* direction;
      size_t jobs;
      double each;
    } directions[] = {{"read", c.reads, c.read_each}, {"write", c.writes, c.write_each}};
    for (const auto& d : directions) {
      if (d.jobs == 0) {
        // A direction nobody used is null rather than an object of zeros, so a reader of the JSON
        // can tell it from one that moved nothing.
        EXPECT_TRUE(a[d.direction].is_null());
        continue;
      }
      EXPECT_EQ(a[d.direction]["jobs"], d.jobs);
      // Every case fills its link: the jobs' shares add up to it.
      ASSERT_EQ(d.jobs * d.each, link);
      double carried = a[d.direction]["mb_per_s"].get<double>();
      // Latency keeps the sum a little under the link: two readers at 500 reach 999.05 of 1000
      // MB/s. The largest loss in the table is the lone reader at 1200 MB/s, about 0.23 %, so half
      // a percent is room enough.
      EXPECT_NEAR(carried, link, link * 0.005) << d.direction;
    }
  }
}

// The exit status is 1, but a failed request does not end its job: the failure counts as one of
// the four transfers asked for, giving 3 good and 1 failed.
TEST_F(PerfJobs, AJobWhoseTransfersFailGoesOnAndSoDoTheOthers) {
  // c2h_1's second request fails with error 5 (it takes the 4 us of
  // latency); it and c2h_0 run their four transfers all the same.
  const std::string dir = TestDir();
  // Warm-up is off so that the scripted results meet counted requests: the first read returns 4096
  // bytes, the second fails, and once the script is used up reads succeed as usual.
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_1=4096,e5"},
                        {"run", "c2h_0,c2h_1", "--size", "4Ki", "--transfers", "4", "--warmup", "0",
                         "--json", dir + "/fail.json", "--junit", dir + "/fail.xml"});
  EXPECT_EQ(run.status, 1);
  // The transfer number counts from 1, and the failure is reported on standard error, apart from
  // the figures.
  EXPECT_EQ(run.err,
            "Error: c2h_1 at 4 KiB, transfer 2: ReadFile failed with error 5 (access denied) after "
            "0 of 4096 "
            "bytes\n");
  // Both jobs and both sums share this line because the failed request is left out of the
  // latencies; its 4 us would otherwise show as the minimum.
  const std::string latency =
      "  latency: min 8.096 us, p50 8.096 us, p90 8.096 us, p99 8.096 us, p99.9 8.096 us, max "
      "8.096 us, mean 8.096 us\n";
  EXPECT_EQ(
      run.out,
      "run: c2h_0 (read), c2h_1 (read) on " + DevicePath() + "\n" +
          "size 4 KiB; warm-up transfers 0, then transfers 4; a line every 1 s\n" + kIntervalHead +
          // Each job's only interval is its last: both count in the line.
          "    0.000032       940.3         0.0       940.3           7        1\n"
          "job c2h_0 (read): size 4 KiB, transfers 4, failed 0, in 0.000032 s: 505.9 MB/s, "
          "123517.8 transfers/s\n" +
          latency +
          "job c2h_1 (read): size 4 KiB, transfers 3, failed 1, in 0.000028 s: 434.4 MB/s, "
          "106052.0 transfers/s\n" +
          latency + "read, 2 jobs: transfers 7, failed 1: 940.3 MB/s, 229569.8 transfers/s\n" +
          latency + "total, 2 jobs: transfers 7, failed 1: 940.3 MB/s, 229569.8 transfers/s\n" +
          latency);
  // The 940.3 MB/s expected above are 505.9 + 434.4, each job over its own time. Dividing all
  // seven transfers by the longer job's 32.384 us would give only 885.4.
  Json doc = Json::parse(ReadBytes(dir + "/fail.json"));
  EXPECT_EQ(doc["status"], 1);
  EXPECT_TRUE(doc["jobs"][0]["first_failure"].is_null());
  EXPECT_EQ(doc["jobs"][1]["failed"], 1);
  EXPECT_EQ(doc["jobs"][1]["first_failure"]["transfer"], 2);
  EXPECT_EQ(doc["jobs"][1]["first_failure"]["error"], 5);
  // Three transfers of 8096 ns and the failed one of 4000 ns: a failure's time stays in the job's
  // duration, which lowers its rate.
  EXPECT_DOUBLE_EQ(doc["jobs"][1]["seconds"].get<double>(), 28288e-9);
  EXPECT_EQ(doc["aggregate"]["read"]["failed"], 1);
  EXPECT_EQ(doc["aggregate"]["total"]["transfers"], 7);
  // The suite's time differs from run to run and is compared as T; the times of the cases are
  // simulated and stay exact. There is one case per node, and the one with a failed transfer has
  // an error element inside.
  EXPECT_EQ(JunitWithoutRunFacts(ReadBytes(dir + "/fail.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
            "  <testsuite name=\"kdma_perf.run\" tests=\"2\" failures=\"0\" errors=\"1\" "
            "skipped=\"0\" time=\"T\">\n"
            "    <testcase name=\"c2h_0\" classname=\"kdma_perf.run\" time=\"0.000032\"/>\n"
            "    <testcase name=\"c2h_1\" classname=\"kdma_perf.run\" time=\"0.000028\">\n"
            "      <error message=\"c2h_1 at 4 KiB, transfer 2: ReadFile failed with error 5 "
            "(access denied) "
            "after 0 of 4096 bytes\">transfers 3, failed 1, warm-up failed 0</error>\n"
            "    </testcase>\n  </testsuite>\n</testsuites>\n");
}

// The byte at offset 3 of what c2h_2 reads is turned to 0 where the pattern has 0x03. The report
// puts this in an error element, like a request that failed.
TEST_F(PerfJobs, AMismatchIsTheJobsJunitFailure) {
  const std::string xml = TestDir() + "/mismatch.xml";
  ToolRun run = RunPerf({"--rate", "1000", "--latency-us", "4", "--corrupt", "c2h_2=3:0"},
                        {"run", "h2c_0,c2h_2", "--size", "64", "--transfers", "2", "--warmup", "0",
                         "--verify", "--quiet", "--junit", xml});
  EXPECT_EQ(run.status, 1);
  // Both transfers mismatch but only the first is described. The warning for the write node does
  // not stop the run.
  EXPECT_EQ(run.err,
            "Warning: --verify applies to c2h reads; ignored for h2c_0\n"
            "Error: c2h_2 at 64 B, transfer 1: 1 pattern mismatches, first at offset 0x3: "
            "expected 0x03, got 0x00\n");
  std::string report = ReadBytes(xml);
  EXPECT_NE(report.find("<testcase name=\"h2c_0\" classname=\"kdma_perf.run\" time=\"0.000008\"/>"),
            std::string::npos)
      << report;
  // A transfer with a mismatch counts as failed and not as done, hence 0 and 2, although all its
  // bytes arrived.
  EXPECT_NE(report.find("<error message=\"c2h_2 at 64 B, transfer 1: 1 pattern mismatches, "
                        "first at offset 0x3: expected 0x03, got 0x00\">transfers 0, failed 2"),
            std::string::npos)
      << report;
}

// The failing node stands in the middle of the list, so neither the node before it nor the one
// after may have made a request. Status 2 marks a failed set-up, as against 1 for a run whose
// transfers failed.
TEST_F(PerfJobs, ANodeThatCannotBeOpenedEndsTheRunBeforeAnyJobStarts) {
  const std::string json = TestDir() + "/open.json";
  ToolRun run = RunPerf({"--open-error", "h2c_1=5"},
                        {"run", "c2h_0,h2c_1,c2h_1", "--transfers", "3", "--json", json});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: cannot open " + DevicePath() + "\\h2c_1: error 5 (access denied)\n");
  EXPECT_TRUE(CallsNamed("ReadFile").empty());
  EXPECT_TRUE(CallsNamed("WriteFile").empty());
  // Whatever was opened before the failure has been closed again.
  EXPECT_EQ(sim::OpenHandles(), 0);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["status"], 2);
  // The JSON is written even though nothing ran, and holds the message without its "Error: "
  // prefix.
  EXPECT_EQ(doc["error"], "cannot open " + DevicePath() + "\\h2c_1: error 5 (access denied)");
  EXPECT_EQ(doc["aggregate"]["total"], Json());
}

// Mistakes that can be seen from the arguments alone. Node names are compared without regard to
// case, an empty name after a trailing comma is refused as a node, and more processors than nodes
// are an error, whereas fewer are accepted, as the pinning test shows.
TEST_F(PerfJobs, TheCommandLineOfSeveralNodes) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"run", "c2h_0,c2h_0"}, "node c2h_0 is named twice: a node runs one job"},
      {{"run", "c2h_0,C2H_0"}, "node C2H_0 is named twice: a node runs one job"},
      {{"run", "c2h_0,"}, "NODE must be a DMA channel, c2h_N (read) or h2c_N (write), not "},
      {{"run", "c2h_0,user"},
       "NODE must be a DMA channel, c2h_N (read) or h2c_N (write), not user"},
      {{"sweep", "c2h_0,c2h_1"}, "a sweep takes one node, not c2h_0,c2h_1"},
      {{"run", "c2h_0,c2h_1", "--cpu", "0,1,2"}, "--cpu names 3 processors for 2 nodes"},
      {{"run", "c2h_0", "--cpu", "0,1"}, "--cpu names 2 processors for 1 nodes"},
      {{"run", "c2h_0,c2h_1", "--cpu", "0,64"}, "--cpu: 64 is not a whole number from 0 to 63"},
      {{"run", "c2h_0,c2h_1", "--cpu", "0,-1"}, "--cpu: -1 is not a whole number from 0 to 63"},
      {{"run", "c2h_0", "c2h_1"}, "unexpected argument c2h_1: run takes one NODE"},
      {{"run", "c2h_0,c2h_1", "--csv", "x.csv"}, "--csv takes a run of one node"},
      {{"run", "c2h_0,c2h_1", "--json", "-", "--junit", "-"},
       "--junit - takes standard output, as another file does"},
  };
  for (const auto& c : cases) {
    ToolRun run = RunPerf({}, c.args);
    // The second argument, the node list, labels the failing case.
    EXPECT_EQ(run.status, 2) << c.args[1];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.error + "\nRun with --help for more information.\n");
    // Nothing was asked of the simulated card: the arguments are refused before any device is
    // looked for.
    EXPECT_TRUE(sim::Calls().empty());
  }
}

TEST_F(PerfJobs, EachJobIsPinnedToItsProcessor) {
  // Job i takes the i-th processor of the list; one that cannot be pinned
  // ends the run in its set-up.
  cpu_set_t had;
  ASSERT_EQ(sched_getaffinity(0, sizeof had, &had), 0);
  // The test may itself be confined to some processors, so it takes the first one allowed: with 2
  // and 3 permitted, that is 2. The search stops at 63, the highest number --cpu accepts.
  int first = 0;
  while (first < 63 && !CPU_ISSET(first, &had)) first++;
  const std::string json = TestDir() + "/pin.json";
  const std::string cpu = std::to_string(first);
  // Two entries for three nodes: the same processor may serve two jobs, and the third job, without
  // an entry, is left unpinned and shows null.
  ToolRun run = RunPerf(kLink, {"run", "c2h_0,h2c_0,c2h_1", "--cpu", cpu + "," + cpu, "--transfers",
                                "2", "--quiet", "--json", json});
  // The jobs' threads were pinned, not the process's.
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&had, &after));
  EXPECT_EQ(run.status, 0) << run.err;
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["settings"]["cpu"], Json({first, first}));
  EXPECT_EQ(doc["jobs"][0]["cpu"], first);
  EXPECT_EQ(doc["jobs"][1]["cpu"], first);
  EXPECT_TRUE(doc["jobs"][2]["cpu"].is_null());
  // Pinning to processor 63 can only fail where there is none. The skip leaves the test here,
  // after the first half has been checked.
  if (sysconf(_SC_NPROCESSORS_CONF) >= 64) GTEST_SKIP() << "every processor up to 63 exists here";
  // The first run's requests must be forgotten, or the checks below that no request was made would
  // find them.
  sim::Reset();
  run = RunPerf(kLink, {"run", "c2h_0,h2c_0", "--cpu", "0,63", "--json", json});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: cannot pin job h2c_0 to processor 63: error 87 (a parameter was refused)\n");
  // The first job makes no request either: the jobs begin only once all of them are set up.
  EXPECT_TRUE(CallsNamed("ReadFile").empty());
  EXPECT_TRUE(CallsNamed("WriteFile").empty());
  EXPECT_EQ(Json::parse(ReadBytes(json))["status"], 2);
}

TEST_F(PerfJobs, TheJsonHasTheDocumentedKeys) {
  const std::string json = TestDir() + "/keys.json";
  ToolRun run = RunPerf(kLink, {"run", "c2h_0,h2c_0", "--transfers", "2", "--json", json});
  ASSERT_EQ(run.status, 0);
  OrderedJson doc = OrderedJson::parse(ReadBytes(json));
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{
                           "tool", "version", "command", "device", "started", "host",
                           "command_line", "card", "nodes", "settings", "jobs", "aggregate",
                           "intervals", "interrupted", "timed_out", "stuck", "error", "status"}));
  EXPECT_EQ(
      Keys(doc["settings"]),
      (std::vector<std::string>{"size", "interval", "time", "transfers", "warmup", "device",
                                "address", "align", "cpu", "eop", "verify", "pattern", "timeout_ms",
                                "json", "csv", "plot", "interval_csv", "quiet", "junit"}));
  for (const OrderedJson& job : doc["jobs"])
    EXPECT_EQ(Keys(job),
              (std::vector<std::string>{"node", "node_path", "direction", "cpu", "size",
                                        "transfers", "failed", "mismatches", "bytes",
                                        "warmup_failed", "seconds", "mb_per_s", "transfers_per_s",
                                        "latency_us", "complete", "first_failure", "intervals"}));
  EXPECT_EQ(Keys(doc["aggregate"]), (std::vector<std::string>{"read", "write", "total"}));
  for (const char* part : {"read", "write", "total"})
    EXPECT_EQ(Keys(doc["aggregate"][part]),
              (std::vector<std::string>{"jobs", "transfers", "failed", "mismatches", "bytes",
                                        "warmup_failed", "seconds", "mb_per_s", "transfers_per_s",
                                        "latency_us"}));
}

// Standard output must hold nothing but the XML for another program to parse it, so the readable
// lines move to the other stream.
TEST_F(PerfJobs, AJunitReportOnStandardOutputSendsTheLinesToStandardError) {
  ToolRun run = RunPerf(kLink, {"run", "c2h_0,c2h_1", "--size", "64", "--transfers", "1",
                                "--warmup", "0", "--junit", "-"});
  EXPECT_EQ(run.status, 0);
  // Searching backwards from position 0 can only match at the start, so this asks whether the text
  // begins with the XML declaration.
  EXPECT_EQ(run.out.rfind("<?xml", 0), 0u) << run.out;
  EXPECT_EQ(CountLinesWith(run.out, "<testcase "), 2u);
  EXPECT_EQ(run.err.rfind("run: c2h_0 (read), c2h_1 (read) on ", 0), 0u) << run.err;
}

TEST_F(PerfJobs, OneNodeRunsAsBeforeAndWritesItsJunitCase) {
  const std::string xml = TestDir() + "/one.xml";
  ToolRun run = RunPerf(kLink, {"run", "h2c_2", "--size", "4Ki", "--transfers", "2", "--warmup",
                                "0", "--junit", xml});
  EXPECT_EQ(run.status, 0);
  // Cuts out the first line with its line feed. Without one, npos + 1 wraps to 0 and the
  // comparison fails on an empty string.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "run: h2c_2 (write) on " + DevicePath() + "\n");
  EXPECT_EQ(JunitWithoutRunFacts(ReadBytes(xml)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
            "  <testsuite name=\"kdma_perf.run\" tests=\"1\" failures=\"0\" errors=\"0\" "
            "skipped=\"0\" time=\"T\">\n"
            "    <testcase name=\"h2c_2\" classname=\"kdma_perf.run\" time=\"0.000016\"/>\n"
            "  </testsuite>\n</testsuites>\n");
}

}  // namespace
