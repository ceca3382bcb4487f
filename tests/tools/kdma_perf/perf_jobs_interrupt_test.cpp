// Runs of several nodes cut short: an interrupt (SIGINT to a child
// kdma_sim -- perf) while one node's request hangs stops every job, and a
// request stuck in the driver past its limit ends the process from the
// guard; either way each job reports what it did, in a complete JSON
// document and JUnit report. Every child is killed after a generous bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class PerfJobsInterrupt : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kIntervalHead =
    "   elapsed s   read MB/s  write MB/s  total MB/s   transfers   failed\n";

TEST_F(PerfJobsInterrupt, AnInterruptStopsEveryJobWhileOneHangs) {
  // c2h_1 counts one transfer, then its request hangs until the interrupt
  // cancels it: that transfer is left out. The others run until then.
  const std::string dir = TestDir();
  Child child =
      StartPerfChild({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_1=64,hang"},
                     {"run", "c2h_0,c2h_1,h2c_0", "--size", "64", "--time", "100000", "--warmup",
                      "0", "--json", dir + "/run.json", "--junit", dir + "/run.xml"});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds(kIntervalHead), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err.rfind("Interrupted at 64 B, transfers counted there: ", 0), 0u) << child.err;
  EXPECT_NE(child.out.find("job c2h_1 (read): size 64 B, transfers 1, failed 0, in 0.000004 s: "
                           "15.7 MB/s, 246063.0 transfers/s\n"),
            std::string::npos)
      << child.out;
  EXPECT_EQ(CountLinesWith(child.out, "job "), 3u);
  EXPECT_EQ(CountLinesWith(child.out, "total, 3 jobs: "), 1u);
  Json doc = Json::parse(ReadBytes(dir + "/run.json"));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["stuck"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["jobs"].size(), 3u);
  uint64_t total = 0;
  for (const Json& job : doc["jobs"]) {
    EXPECT_EQ(job["complete"], false) << job["node"];
    EXPECT_EQ(job["failed"], 0) << job["node"];
    total += job["transfers"].get<uint64_t>();
  }
  EXPECT_EQ(doc["jobs"][1]["transfers"], 1);
  EXPECT_GT(doc["jobs"][0]["transfers"].get<uint64_t>(), 1u);
  EXPECT_GT(doc["jobs"][2]["transfers"].get<uint64_t>(), 1u);
  EXPECT_EQ(doc["aggregate"]["total"]["transfers"], total);
  EXPECT_EQ(doc["aggregate"]["write"]["transfers"], doc["jobs"][2]["transfers"]);
  EXPECT_EQ(child.err,
            "Interrupted at 64 B, transfers counted there: " + std::to_string(total) + "\n");
  std::string report = ReadBytes(dir + "/run.xml");
  EXPECT_EQ(CountLinesWith(report, "<testcase "), 3u) << report;
}

TEST_F(PerfJobsInterrupt, ARequestStuckPastItsLimitEndsTheRunWithEveryJobReported) {
  // c2h_1's second request ignores its cancel: after the grace period the
  // guard writes the report, the stuck transfer failed, and the process
  // ends; c2h_0 stopped when the limit was reached.
  const std::string dir = TestDir();
  ToolRun run = RunPerfChild(
      {"--rate", "1000", "--latency-us", "4", "--reads", "c2h_1=64,stuck"},
      {"run", "c2h_0,c2h_1", "--size", "64", "--time", "100000", "--warmup", "0", "--timeout",
       "200", "--json", dir + "/stuck.json", "--junit", dir + "/stuck.xml"});
  EXPECT_EQ(run.status, 1);
  const std::string node = DevicePath() + "\\c2h_1";
  EXPECT_EQ(run.err, "Error: ReadFile from device " + node +
                         " did not complete within 200 ms\n"
                         "Error: ReadFile on " +
                         node +
                         " is stuck in the driver; ending the run\n"
                         "Stopped at 64 B: a request ran over the 200 ms limit\n");
  EXPECT_NE(run.out.find("job c2h_1 (read): size 64 B, transfers 1, failed 1, in 0.000004 s: "),
            std::string::npos)
      << run.out;
  Json doc = Json::parse(ReadBytes(dir + "/stuck.json"));
  EXPECT_EQ(doc["stuck"], true);
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["interrupted"], false);
  EXPECT_EQ(doc["status"], 1);
  ASSERT_EQ(doc["jobs"].size(), 2u);
  EXPECT_EQ(doc["jobs"][0]["failed"], 0);
  EXPECT_GT(doc["jobs"][0]["transfers"].get<uint64_t>(), 1u);
  EXPECT_EQ(doc["jobs"][1]["transfers"], 1);
  EXPECT_EQ(doc["jobs"][1]["failed"], 1);
  EXPECT_EQ(doc["jobs"][1]["first_failure"]["transfer"], 2);
  EXPECT_EQ(doc["jobs"][1]["first_failure"]["timed_out"], true);
  EXPECT_EQ(doc["aggregate"]["read"]["failed"], 1);
  EXPECT_NE(ReadBytes(dir + "/stuck.xml")
                .find("<error message=\"c2h_1 at 64 B, transfer 2: a request ran over the time "
                      "limit; 0 of 64 bytes moved\">"),
            std::string::npos);
}

TEST_F(PerfJobsInterrupt, AStuckJobsLastPartialIntervalIsInTheLines) {
  // c2h_1 is stuck in its fourth transfer, long before an interval ends;
  // c2h_0 runs on for thousands of intervals until the run stops. Each
  // job's intervals and the lines of both add up to the results, the stuck
  // job's last, partial interval with its failed transfer in them.
  const std::string dir = TestDir();
  ToolRun run =
      RunPerfChild({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_1=64,64,64,stuck"},
                   {"run", "c2h_0,c2h_1", "--size", "64", "--time", "100000", "--interval", "0.001",
                    "--warmup", "0", "--timeout", "200", "--quiet", "--json", dir + "/stuck.json"});
  EXPECT_EQ(run.status, 1);
  Json doc = Json::parse(ReadBytes(dir + "/stuck.json"));
  ASSERT_EQ(doc["jobs"].size(), 2u);
  EXPECT_EQ(doc["jobs"][1]["transfers"], 3);
  EXPECT_EQ(doc["jobs"][1]["failed"], 1);
  for (const Json& job : doc["jobs"]) {
    ASSERT_FALSE(job["intervals"].empty()) << job["node"];
    const Json& last = job["intervals"].back();
    EXPECT_EQ(last["total_transfers"], job["transfers"]) << job["node"];
    EXPECT_EQ(last["total_failed"], job["failed"]) << job["node"];
    EXPECT_EQ(last["total_bytes"], job["bytes"]) << job["node"];
    EXPECT_DOUBLE_EQ(last["elapsed_seconds"].get<double>(), job["seconds"].get<double>());
  }
  ASSERT_FALSE(doc["intervals"].empty());
  const Json& line = doc["intervals"].back();
  EXPECT_EQ(line["total_transfers"], doc["aggregate"]["total"]["transfers"]);
  EXPECT_EQ(line["total_failed"], doc["aggregate"]["total"]["failed"]);
  EXPECT_EQ(doc["intervals"][0]["total_failed"], 1) << "the stuck job's interval is in the first";
}

TEST_F(PerfJobsInterrupt, OnlyTheJobWhoseRequestTheGuardTookOverForItsLimitTimedOut) {
  // Both nodes' second requests ignore their cancel. The guard takes the
  // one it looks at first over for its limit; when that one stays stuck the
  // run ends with the other's transfer still in the driver, never taken
  // over for the limit: cut short by the end of the run, it is left out.
  // The guard holds that request too while it reports, so that the other
  // job's figures are read while nothing changes them: its last, partial
  // interval is in the lines as the stuck one's is, and they add up.
  const std::string dir = TestDir();
  ToolRun run = RunPerfChild({"--rate", "1000", "--latency-us", "4", "--reads", "c2h_0=64,stuck",
                              "--reads", "c2h_1=64,stuck"},
                             {"run", "c2h_0,c2h_1", "--size", "64", "--time", "100000", "--warmup",
                              "0", "--timeout", "200", "--json", dir + "/stuck.json"});
  EXPECT_EQ(run.status, 1);
  const bool first = run.err.find("\\c2h_0 did not complete") != std::string::npos;
  const std::string timed = first ? "c2h_0" : "c2h_1", other = first ? "c2h_1" : "c2h_0";
  const std::string node = DevicePath() + "\\" + timed;
  EXPECT_EQ(run.err, "Error: ReadFile from device " + node +
                         " did not complete within 200 ms\n"
                         "Error: ReadFile on " +
                         node +
                         " is stuck in the driver; ending the run\n"
                         "Stopped at 64 B: a request ran over the 200 ms limit\n");
  Json doc = Json::parse(ReadBytes(dir + "/stuck.json"));
  EXPECT_EQ(doc["stuck"], true);
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["interrupted"], false);
  ASSERT_EQ(doc["jobs"].size(), 2u);
  for (const Json& job : doc["jobs"]) {
    EXPECT_EQ(job["transfers"], 1) << job["node"];
    EXPECT_EQ(job["failed"], job["node"] == timed ? 1 : 0) << job["node"];
  }
  EXPECT_EQ(doc["aggregate"]["read"]["failed"], 1);
  EXPECT_NE(run.out.find("job " + other + " (read): size 64 B, transfers 1, failed 0, "),
            std::string::npos)
      << run.out;
  for (const Json& job : doc["jobs"]) {
    ASSERT_EQ(job["intervals"].size(), 1u) << job["node"];
    EXPECT_EQ(job["intervals"][0]["total_transfers"], 1) << job["node"];
    EXPECT_EQ(job["intervals"][0]["total_failed"], job["failed"]) << job["node"];
  }
  ASSERT_EQ(doc["intervals"].size(), 1u);
  EXPECT_EQ(doc["intervals"][0]["total_transfers"], 2);
  EXPECT_EQ(doc["intervals"][0]["total_failed"], 1);
  EXPECT_NE(run.out.find(kIntervalHead + "    0.000004        31.5         0.0        31.5"
                                         "           2        1\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
