// kdma_perf devices (what discovery finds: index, interface path, nodes,
// the default), the hint when no card is found, and the meaning of an
// error number inside kdma_perf's lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/file_card.h"
#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class PerfDevices : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kNoCard =
    "No card found: is its driver installed? See the README, \"Finding the card\"\n";
const char kAllNodes[] = "control,user,h2c_0,h2c_1,h2c_2,h2c_3,c2h_0,c2h_1,c2h_2,c2h_3";

TEST_F(PerfDevices, TheTableNamesEachDeviceItsNodesAndTheDefault) {
  ToolRun run = RunPerf({"--devices", "2"}, {"devices"});
  EXPECT_EQ(run.status, 0);
  const std::string pad(std::string(kAllNodes).size() - 5, ' ');
  EXPECT_EQ(run.out, "index  default  nodes" + pad + "  device\n" + "    0           " + kAllNodes +
                         "  " + DevicePath(0) + "\n" + "    1  yes      " + kAllNodes + "  " +
                         DevicePath(1) + "\n");
  EXPECT_EQ(run.err, "");
  // Each node is opened to see it is there, and closed again.
  EXPECT_EQ(CallsNamed("CreateFileA").size(), 20u);
  EXPECT_EQ(sim::OpenHandles(), 0);
  EXPECT_TRUE(CallsNamed("ReadFile").empty() && CallsNamed("WriteFile").empty());
}

TEST_F(PerfDevices, TheJsonListsTheSameWithTheHumanLinesOnStandardError) {
  ToolRun run = RunPerf({"--devices", "2"}, {"devices", "--json", "-"});
  EXPECT_EQ(run.status, 0);
  Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["command"], "devices");
  EXPECT_TRUE(doc["error"].is_null());
  ASSERT_EQ(doc["devices"].size(), 2u);
  for (int i = 0; i < 2; i++) {
    const Json& d = doc["devices"][i];
    EXPECT_EQ(d["index"], i);
    EXPECT_EQ(d["device"], DevicePath(i));
    EXPECT_EQ(d["nodes"], Json({"control", "user", "h2c_0", "h2c_1", "h2c_2", "h2c_3", "c2h_0",
                                "c2h_1", "c2h_2", "c2h_3"}));
    EXPECT_EQ(d["default"], i == 1);
  }
  EXPECT_EQ(CountLinesWith(run.err, DevicePath(1)), 1u) << run.err;
}

// A node that is there but busy is listed: only "no such node" leaves it out.
TEST_F(PerfDevices, ABusyNodeIsPresentAMissingOneIsNot) {
  ToolRun run =
      RunPerf({"--open-error", "c2h_0=32", "--open-error", "h2c_3=2"}, {"devices", "--json", "-"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      Json::parse(run.out)["devices"][0]["nodes"],
      Json({"control", "user", "h2c_0", "h2c_1", "h2c_2", "c2h_0", "c2h_1", "c2h_2", "c2h_3"}));
}

// Status 1 and the hint: a script tells "no card" from a list (0) and
// from a usage error or an enumeration that cannot start (2).
TEST_F(PerfDevices, NoDeviceIsStatusOneWithTheHint) {
  const std::string json = TestDir() + "/devices.json";
  ToolRun run = RunPerf({"--devices", "0"}, {"devices", "--json", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: no device found\n" + kNoCard);
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["error"], "no device found");
  EXPECT_EQ(doc["devices"], Json::array());

  run = RunPerf({"--no-enumeration"}, {"devices"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "Error: the device enumeration cannot start: error 87 (a parameter was refused)\n");
  // A fault at the first device is no missing card: its line, no hint.
  run = RunPerf({"--enum-fault", "0:detail"}, {"devices"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "SetupDiGetDeviceInterfaceDetail - get detail failed\nError: no device found\n");
  // One at a later device keeps those before it.
  run = RunPerf({"--devices", "3", "--enum-fault", "1:heap"}, {"devices"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "HeapAlloc failed\n");
  EXPECT_EQ(CountLinesWith(run.out, "\\\\?\\"), 1u) << run.out;
}

TEST_F(PerfDevices, TheOtherCommandsGiveTheHintAfterNoDevice) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sweep", "c2h_0"}, std::vector<std::string>{"memtest", "user"},
        std::vector<std::string>{"loopback", "h2c_0:c2h_0"}}) {
    SCOPED_TRACE(args[0]);
    ToolRun run = RunPerf({"--devices", "0"}, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "Error: no device found\n" + kNoCard);
    sim::Reset();
  }
}

TEST_F(PerfDevices, AnUnwritableJsonPathIsRefusedWithItsReason) {
  ToolRun run = RunPerf({}, {"devices", "--json", TestDir() + "/no folder/d.json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: cannot open " + TestDir() +
                         "/no folder/d.json for writing: error 3 (the folder does not exist)\n");
  EXPECT_TRUE(sim::Calls().empty());
  run = RunPerf({}, {"devices", "--json", TestDir()});
  EXPECT_EQ(run.err, "Error: cannot open " + TestDir() + " for writing: error 5 (access denied)\n");
}

// The Linux card of node files: two interfaces in KDMA_DEVICE_DIR, the
// second with only some of the nodes.
TEST_F(PerfDevices, TwoInterfacesOfTheSystemsCard) {
  FileCard card(TestDir());
  WriteBytes(TestDir() + "/card1_user", std::string(4096, '\0'));
  WriteBytes(TestDir() + "/card1_c2h_1", std::string(4096, '\0'));
  ToolRun run = RunProgram(KdmaPerfPath(), {"devices"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "index  default  nodes                     device\n"
            "    0           control,user,h2c_0,c2h_0  " +
                TestDir() + "/card0\n" + "    1  yes      user,c2h_1                " + TestDir() +
                "/card1\n");
  run = RunProgram(KdmaPerfPath(), {"devices", "--json", "-"});
  Json doc = Json::parse(run.out);
  ASSERT_EQ(doc["devices"].size(), 2u);
  EXPECT_EQ(doc["devices"][1]["device"], TestDir() + "/card1");
  EXPECT_EQ(doc["devices"][1]["nodes"], Json({"user", "c2h_1"}));
  EXPECT_EQ(doc["devices"][1]["default"], true);
}

TEST_F(PerfDevices, TheSystemsCardWithNoDeviceGivesTheHintInBothPrograms) {
  const std::string empty = TestDir() + "/empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  FileCard card(TestDir());
  setenv("KDMA_DEVICE_DIR", empty.c_str(), 1);  // put back by the card
  const std::string where = "  (KDMA_DEVICE_DIR names " + empty +
                            ", where no <prefix>_control, _user, _h2c_N or _c2h_N node is)\n";
  ToolRun run = RunProgram(KdmaPerfPath(), {"devices"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: no device found\n" + kNoCard + where);
  run = RunProgram(KdmaRwPath(), {"c2h_0", "read", "0"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Devices found: 0\n");
  EXPECT_EQ(run.err, kNoCard + where);
}

// kdma_perf's lines keep their number and put the meaning after it, for
// the numbers users meet.
TEST_F(PerfDevices, AnErrorNumberInALineCarriesItsMeaning) {
  const struct {
    uint32_t error;
    const char* meaning;  // "" for none
  } cases[] = {
      {2, " (the file or node does not exist)"},
      {5, " (access denied)"},
      {21, " (the device is not ready)"},
      {31, " (the device failed the request)"},
      {32, " (the node is open in another program)"},
      {87, " (a parameter was refused)"},
      {112, " (the disk is full)"},
      {995, " (the request was cancelled)"},
      {1117, " (the device reported an I/O error)"},
      {1167, " (the device is not connected)"},
      {1236, " (the connection to the device was aborted)"},
      {1, ""},
      {131, ""},
      {170, " (the node is in use, perhaps by another program)"},
  };
  for (const auto& c : cases) {
    const std::string code = std::to_string(c.error);
    SCOPED_TRACE(code);
    ToolRun run = RunPerf({"--open-error", "c2h_0=" + code}, {"sweep", "c2h_0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "Error: cannot open " + NodePath("c2h_0") + ": error " + code + c.meaning + "\n");
    sim::Reset();
  }
  ToolRun run =
      RunPerf({"--reads", "c2h_0=e1167"}, {"sweep", "c2h_0", "--max", "64", "--transfers", "2"});
  EXPECT_EQ(CountLinesWith(run.err,
                           "Error: c2h_0 at 64 B, warm-up transfer 1: ReadFile failed with error "
                           "1167 (the device is not connected) after 0 of 64 bytes"),
            1u)
      << run.err;
}

}  // namespace
