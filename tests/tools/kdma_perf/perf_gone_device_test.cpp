// A card that is gone is not asked again: the first request that fails
// with an error that says so (1167, 1236) ends every command's run, which
// says so; and a memtest whose node fails every request counts the lines
// past the first few instead of printing them all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class PerfGoneDevice : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

TEST_F(PerfGoneDevice, TheFirstErrorOfAGoneDeviceEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::string err;      // its last lines
    std::string pointer;  // into the JSON, and what it holds there
    Json value;
  };
  const std::string aborted = "error 1236 (the connection to the device was aborted)";
  const std::string gone = "error 1167 (the device is not connected)";
  const std::vector<Case> cases = {
      {"run",
       {"--reads", "c2h_0=64,e1236"},
       {"run", "c2h_0", "--size", "64", "--transfers", "1000", "--warmup", "0"},
       "Error: c2h_0 at 64 B, transfer 2: ReadFile failed with " + aborted +
           " after 0 of 64 bytes\nStopped at 64 B: the device is gone, " + aborted + "\n",
       "/results/0/failed",
       1},
      {"run of two nodes, one gone",
       {"--reads", "c2h_1=64,64,e1167"},
       {"run", "c2h_0,c2h_1", "--size", "64", "--time", "100000", "--warmup", "0"},
       "Error: c2h_1 at 64 B, transfer 3: ReadFile failed with " + gone +
           " after 0 of 64 bytes\nStopped at 64 B: the device is gone, " + gone + "\n",
       "/jobs/1/failed",
       1},
      {"sweep, in the warm-up",
       {"--reads", "c2h_0=e1167"},
       {"sweep", "c2h_0", "--max", "4Ki", "--transfers", "3"},
       "Error: c2h_0 at 64 B, warm-up transfer 1: ReadFile failed with " + gone +
           " after 0 of 64 bytes\nStopped at 64 B: the device is gone, " + gone + "\n",
       "/results/1",
       nullptr},
      {"memtest without end",
       {"--reads", "user=4096,e1167"},
       {"memtest", "user", "--size", "4Ki", "--passes", "0"},
       "Error: walking-zeros pass 1: the read at 0x0 failed with " + gone +
           " after 0 of 4096 bytes\nStopped at walking-zeros, pass 1: the device is gone, " + gone +
           "\n",
       "/stopped",
       "device_gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = TestDir() + "/r.json";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", json});
    ToolRun run = RunPerfChild(c.card, args, 20000);
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.err.size(), c.err.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err) << run.err;
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["status"], 1);
    const Json::json_pointer at(c.pointer);
    EXPECT_EQ(doc.contains(at) ? doc[at] : Json(), c.value) << doc.dump();
    sim::Reset();
  }
}

// With eight requests in flight, the completion that says the device is
// gone stops the submissions; what is in flight behind it is cancelled and
// reaped, and every request submitted is told: transfers + failed +
// cancelled + stuck. The lines, status and documents are a lone request's.
TEST_F(PerfGoneDevice, AtDepthEightTheGoneDeviceStopsTheQueueAndEveryRequestIsTold) {
  struct Case {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::string err;
    std::string result;  // the JSON's row of the gone node
    Json row;            // what it holds
    uint32_t error;      // its first failure's
  };
  std::string twenty = "4096";
  for (int i = 1; i < 20; i++) twenty += ",4096";
  const std::string aborted = "error 1236 (the connection to the device was aborted)";
  const std::string gone = "error 1167 (the device is not connected)";
  // Three requests behind the gone one are scripted to stay until
  // cancelled; the others behind it complete as they were answered.
  const std::vector<Case> cases = {
      {"run",
       {"--reads", "c2h_0=" + twenty + ",e1167,hang,hang,hang"},
       {"run", "c2h_0", "--size", "4Ki", "--transfers", "100", "--warmup", "0"},
       "Error: c2h_0 at 4 KiB, transfer 21: ReadFile failed with " + gone +
           " after 0 of 4096 bytes\nStopped at 4 KiB: the device is gone, " + gone + "\n",
       "/results/0",
       {{"transfers", 23}, {"failed", 1}, {"cancelled", 3}, {"stuck", 0}, {"complete", false}},
       1167},
      {"run of two nodes, one gone",
       {"--reads", "c2h_1=64,64,e1236,hang,hang"},
       {"run", "c2h_0,c2h_1", "--size", "64", "--time", "100000", "--warmup", "0"},
       "Error: c2h_1 at 64 B, transfer 3: ReadFile failed with " + aborted +
           " after 0 of 64 bytes\nStopped at 64 B: the device is gone, " + aborted + "\n",
       "/jobs/1",
       {{"transfers", 6}, {"failed", 1}, {"cancelled", 2}, {"stuck", 0}, {"complete", false}},
       1236},
      {"sweep, in the warm-up",
       {"--reads", "c2h_0=64,64,e1236,hang,hang"},
       {"sweep", "c2h_0", "--max", "4Ki", "--transfers", "3"},
       "Error: c2h_0 at 64 B, warm-up transfer 3: ReadFile failed with " + aborted +
           " after 0 of 64 bytes\nStopped at 64 B: the device is gone, " + aborted + "\n",
       "/results/0",
       {{"transfers", 0}, {"failed", 0}, {"warmup_failed", 1}, {"stuck", 0}, {"complete", false}},
       1236},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TestDir();
    std::vector<std::string> card = {"--rate", "8000", "--latency-us", "5"};
    card.insert(card.end(), c.card.begin(), c.card.end());
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--iodepth", "8", "--json", dir + "/g.json", "--junit", dir + "/g.xml"});
    // A request left in flight would run into the limit instead.
    ToolRun run = RunPerfChild(card, args, 20000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    Json doc = Json::parse(ReadBytes(dir + "/g.json"));
    EXPECT_EQ(doc["status"], 1);
    EXPECT_EQ(doc["timed_out"], false);
    const Json& row = doc[Json::json_pointer(c.result)];
    for (const auto& field : c.row.items())
      EXPECT_EQ(row[field.key()], field.value()) << field.key() << " " << row.dump();
    EXPECT_EQ(row["iodepth"], 8);
    EXPECT_EQ(row["first_failure"]["error"], c.error);
    // The failed case holds the failure's line.
    const std::string failure = c.err.substr(7, c.err.find('\n') - 7);
    const std::string xml = ReadBytes(dir + "/g.xml");
    EXPECT_NE(xml.find("<error message=\"" + failure + "\">"), std::string::npos) << xml;
    sim::Reset();
  }
}

TEST_F(PerfGoneDevice, AFailureRepeatedPassAfterPassIsCountedPastTheFirstFew) {
  // Every read of 25 passes fails: ten lines, then their count.
  std::string reads = "user=e31";
  for (int i = 1; i < 25; i++) reads += ",e31";
  ToolRun run = RunPerf({"--reads", reads}, {"memtest", "user", "--size", "4Ki", "--passes", "25",
                                             "--patterns", "address"});
  EXPECT_EQ(run.status, 1);
  std::string err;
  for (int pass = 1; pass <= 10; pass++)
    err += "Error: address pass " + std::to_string(pass) +
           ": the read at 0x0 failed with error 31 (the device failed the request) after 0 of "
           "4096 bytes\n";
  EXPECT_EQ(run.err, err + "  (... and 15 more like it)\n");
  EXPECT_EQ(CountLinesWith(run.out, "address        pass "), 25u);
}

}  // namespace
