// memtest --passes 0: pass after pass until --time or an interrupt, each
// of which is the end planned, so what the passes found decides the
// status; every pattern reached is reported as a bounded test's are.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"

namespace {

using Json = nlohmann::json;

class MemtestEndless : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};

const std::string kSummary =
    "memtest: PASS, 4 of 4 patterns passed, 0 mismatching bytes; replay with --seed 0x6b646d61\n";

TEST_F(MemtestEndless, TimeEndsThePassesAndTheirFindingsDecide) {
  const std::string json = TestDir() + "/memtest.json";
  // A pass of 64 KiB both ways takes 139 us on the link: 20 ms is some 36
  // passes of each pattern.
  ToolRun run =
      RunPerf(kLink, {"memtest", "user", "--passes", "0", "--time", "20ms", "--json", json});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("offset 0x0, size 64 KiB, passes for 0.02 s, seed 0x6b646d61; patterns "
                         "walking-ones,walking-zeros,address,random\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("random         pass 30: 0 mismatching bytes so far"), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.size() - kSummary.size()), kSummary);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["settings"]["passes"], 0);
  EXPECT_EQ(doc["settings"]["time"], 0.02);
  EXPECT_EQ(doc["complete"], true);
  for (const Json& p : doc["patterns"]) EXPECT_GE(p["passes"].get<int>(), 30) << p["name"];
  // A corrupt byte fails it as in a bounded test.
  ToolRun corrupt = RunPerf({"--corrupt", "user=0x10:0x5a"},
                            {"memtest", "user", "--passes", "0", "--time", "1ms", "--quiet"});
  EXPECT_EQ(corrupt.status, 1);
}

TEST_F(MemtestEndless, ATimeTooShortForEveryPatternSaysSoAndFails) {
  // A pass of 1 MiB both ways takes some 2.1 ms on the link: 3 ms is up
  // before address's first pass. The patterns it left out were not
  // tested: the test fails on them, and says why.
  const std::string dir = TestDir();
  ToolRun run = RunPerf(kLink, {"memtest", "user", "--size", "1Mi", "--passes", "0", "--time",
                                "3ms", "--json", dir + "/m.json", "--junit", dir + "/m.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Stopped at address, pass 1: --time 0.003 s was up before every pattern ran\n");
  const std::string summary =
      "memtest: FAIL, 2 of 4 patterns passed, 0 mismatching bytes; replay with --seed 0x6b646d61\n";
  EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary);
  EXPECT_EQ(Json::parse(ReadBytes(dir + "/m.json"))["stopped"], "time");
  const std::string xml = ReadBytes(dir + "/m.xml");
  EXPECT_NE(xml.find("failures=\"2\" errors=\"0\" skipped=\"0\""), std::string::npos) << xml;
  for (const char* pattern : {"address", "random"})
    EXPECT_NE(xml.find(std::string("<testcase name=\"") + pattern +
                       "\" classname=\"kdma_perf.memtest.user\" time=\"0.000000\">\n      "
                       "<failure message=\"not reached: --time 0.003 s was up before it ran\"/>"),
              std::string::npos)
        << pattern << "\n"
        << xml;
}

TEST_F(MemtestEndless, AnInterruptIsItsEndWithEveryFindingKept) {
  const std::string dir = TestDir();
  const std::string log = dir + "/memtest.log";
  Child child =
      StartPerfChild(kLink, {"memtest", "user", "--passes", "0", "--json", dir + "/memtest.json",
                             "--log", log, "--junit", dir + "/memtest.xml"});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds("random         pass 3:"), SIGINT));
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_NE(child.out.find("passes until interrupted"), std::string::npos);
  EXPECT_EQ(child.err.rfind("Interrupted at ", 0), 0u) << child.err;
  EXPECT_EQ(child.out.substr(child.out.size() - kSummary.size()), kSummary);
  Json doc = Json::parse(ReadBytes(dir + "/memtest.json"));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["status"], 0);
  ASSERT_EQ(doc["patterns"].size(), 4u);
  for (const Json& p : doc["patterns"]) EXPECT_GE(p["passes"].get<int>(), 3) << p["name"];
  // The log's last line says how it ended.
  const std::string text = ReadBytes(log);
  size_t last = text.rfind('\n', text.size() - 2);
  Json end = Json::parse(text.substr(last + 1));
  EXPECT_EQ(end["type"], "end");
  EXPECT_EQ(end["status"], 0);
  EXPECT_EQ(end["ending"], "interrupted");
  // The JUnit report agrees with the status: every pattern ran a pass.
  const std::string xml = ReadBytes(dir + "/memtest.xml");
  EXPECT_NE(xml.find("tests=\"4\" failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos)
      << xml;
}

}  // namespace
