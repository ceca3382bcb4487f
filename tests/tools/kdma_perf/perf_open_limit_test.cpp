// Opening a node is a request like the others: --timeout bounds it, an
// interrupt ends it, a stuck one ends the process after the documents are
// written, and devices gives each node a bounded open; memtest's and reg's
// opens are bounded as a run's is. The simulated card's --open-stall makes the open
// block. Every child is killed after a generous bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class PerfOpenLimit : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

TEST_F(PerfOpenLimit, AnOpenOverTheLimitOrStuckEndsTheSetUpWithItsDocuments) {
  struct Case {
    const char* stall;
    int status;
    std::string err;
    std::string error;  // the JSON's
  };
  const std::string opening = "Error: opening " + NodePath("c2h_1");
  const std::vector<Case> cases = {
      {"c2h_1=hang", 2,
       opening + " did not complete within 200 ms\nError: cannot open " + NodePath("c2h_1") +
           ": error 995 (the request was cancelled)\n",
       "cannot open " + NodePath("c2h_1") + ": error 995 (the request was cancelled)"},
      {"c2h_1=stuck", 1,
       opening + " did not complete within 200 ms\n" + opening +
           " is stuck in the driver; ending the run\n",
       "a request of the set-up is stuck in the driver"},
  };
  // A run of several nodes, and a sweep (the run of one node alike).
  const std::vector<std::vector<std::string>> commands = {{"run", "c2h_0,c2h_1"},
                                                          {"sweep", "c2h_1"}};
  for (const Case& c : cases) {
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(c.stall + (" " + args[0]));
      const std::string json = TestDir() + "/r.json";
      args.insert(args.end(), {"--timeout", "200", "--json", json});
      ToolRun run = RunPerfChild({"--open-stall", c.stall}, args, 20000);
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
      Json doc = Json::parse(ReadBytes(json));
      EXPECT_EQ(doc["status"], c.status);
      EXPECT_EQ(doc["error"], c.error);
      // The open ran over the limit: the document says so (it said false).
      EXPECT_EQ(doc["timed_out"], true);
      sim::Reset();
    }
  }
}

TEST_F(PerfOpenLimit, AnInterruptEndsAnOpenThatDoesNotReturn) {
  const std::string dir = TestDir();
  const std::string trace = dir + "/trace";
  Child child = StartPerfChild({"--open-stall", "c2h_0=hang", "--trace", trace},
                               {"sweep", "c2h_0", "--json", dir + "/r.json"});
  // The trace has the enumeration's lines once discovery is done.
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "SetupDiDestroyDeviceInfoList", 1),
                            SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted during the set-up, before the first transfer\n");
  Json doc = Json::parse(ReadBytes(dir + "/r.json"));
  EXPECT_EQ(doc["error"], "interrupted during the set-up, before the first transfer");
}

TEST_F(PerfOpenLimit, MemtestsOpenIsBoundedAndEndedAsARunsIs) {
  // The lines, status and documents of a run's open that does not return.
  struct Case {
    const char* stall;
    int status;
    std::string err;
    std::string error;  // the JSON's
  };
  const std::string opening = "Error: opening " + NodePath("user");
  const std::vector<Case> cases = {
      {"user=hang", 2,
       opening + " did not complete within 200 ms\nError: cannot open " + NodePath("user") +
           ": error 995 (the request was cancelled)\n",
       "cannot open " + NodePath("user") + ": error 995 (the request was cancelled)"},
      {"user=stuck", 1,
       opening + " did not complete within 200 ms\n" + opening +
           " is stuck in the driver; ending the run\n",
       "a request of the set-up is stuck in the driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stall);
    const std::string json = TestDir() + "/m.json", xml = TestDir() + "/m.xml";
    ToolRun run = RunPerfChild(
        {"--open-stall", c.stall},
        {"memtest", "user", "--timeout", "200", "--json", json, "--junit", xml}, 20000);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["status"], c.status);
    EXPECT_EQ(doc["error"], c.error);
    EXPECT_EQ(doc["patterns"], Json::array());
    EXPECT_NE(ReadBytes(xml).find("message=\"" + c.error + "\""), std::string::npos)
        << ReadBytes(xml);
    sim::Reset();
    // reg opens its node alike (it waited for the open past the limit).
    run = RunPerfChild({"--open-stall", c.stall},
                       {"reg", "read", "user", "0", "--timeout", "200", "--json", json}, 20000);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["error"], c.error);
    EXPECT_EQ(doc["timed_out"], true);
    sim::Reset();
  }
  // An interrupt ends it: the set-up was interrupted.
  const std::string dir = TestDir();
  const std::string trace = dir + "/trace";
  Child child = StartPerfChild({"--open-stall", "user=hang", "--trace", trace},
                               {"memtest", "user", "--json", dir + "/m.json"});
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "SetupDiDestroyDeviceInfoList", 1),
                            SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, "Interrupted during the set-up, before the first transfer\n");
  Json doc = Json::parse(ReadBytes(dir + "/m.json"));
  EXPECT_EQ(doc["error"], "interrupted during the set-up, before the first transfer");
  EXPECT_EQ(doc["patterns"], Json::array());
}

TEST_F(PerfOpenLimit, DevicesGivesEachNodeABoundedOpen) {
  // A node whose open does not return is there; the list goes on, and an
  // interrupt ends it with its document.
  const std::string json = TestDir() + "/d.json";
  ToolRun run = RunPerfChild({"--open-stall", "c2h_1=hang"}, {"devices", "--json", json}, 20000);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Error: opening " + NodePath("c2h_1") + " did not complete within 2000 ms\n");
  Json doc = Json::parse(ReadBytes(json));
  ASSERT_EQ(doc["devices"].size(), 1u);
  EXPECT_EQ(doc["devices"][0]["nodes"].size(), 10u);

  const std::string trace = TestDir() + "/trace";
  Child child =
      StartPerfChild({"--open-stall", "c2h_1=hang", "--trace", trace}, {"devices", "--json", json});
  ASSERT_TRUE(
      InterruptWhen(&child, FileHoldsLines(trace, "CreateFileA", 7), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted\n");
  doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["error"], "interrupted");
  EXPECT_EQ(doc["devices"], Json::array());
}

}  // namespace
