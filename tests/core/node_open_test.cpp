// Opening and positioning a node: the open and positioning failures, node
// paths at the length limit, the attributes the card sees with and without
// -e, and where the verbose lines and the verification warning fall.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>

#include "support/tool_run.h"
#include "sys/sys.h"

namespace {

const std::vector<std::string> kLink = {"--latency-us", "8"};
const std::string kRead4Lines =
    "[KDMA] 0x00000004 bytes received, total 0x00000004 bytes received, still 0x00000000 bytes "
    "left.\n";
const std::string kPatternDump =
    "0x0000:  00 01 02 03                                         ....            \n";
const std::string kZeroDump =
    "0x0000:  00 00 00 00                                         ....            \n";
const std::string kTiming = "4 bytes transferred in 0.000008s\n";
const std::string kFlushLine = "Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)\n";
const std::string kEopWarning = "Warning: -e (eop_flush) is only meaningful for C2H, ignoring.\n";
const std::string kVerifyWarning =
    "Warning: --verify is only meaningful for C2H DMA reads, ignoring.\n";

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

std::string AllocationLine(unsigned size) {
  return "Allocating host-side buffer of size " + std::to_string(size) + ", aligned to " +
         std::to_string(SysPageSize()) + " bytes\n";
}

class NodeOpen : public testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override { sim::Reset(); }

  static void ExpectReleased(const std::string& label) {
    EXPECT_EQ(sim::OpenDeviceInfoSets(), 0) << label;
    EXPECT_EQ(sim::OpenHandles(), 0) << label;
  }
};

TEST_F(NodeOpen, OpenAndPositioningFailuresEndTheRun) {
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::string err;
    bool opened;
  } cases[] = {
      // A node the driver does not offer: the names it does follow.
      {{},
       {"c2h_9", "read", "0"},
       "Error opening device, win32 error code: 2\n  (error 2: the file or node does not exist)\n"
       "Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3\n",
       false},
      {{},
       {"usr", "read", "0"},
       "Error opening device, win32 error code: 2\n  (error 2: the file or node does not "
       "exist)\nNodes: control, user, h2c_0 .. h2c_3, c2h_0 .. "
       "c2h_3\n",
       false},
      {{"--open-error", "c2h_0=2"},
       {"c2h_0", "read", "0"},
       "Error opening device, win32 error code: 2\n  (error 2: the file or node does not exist)\n"
       "Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3\n",
       false},
      {{"--open-error", "c2h_0=5"},
       {"c2h_0", "read", "0"},
       "Error opening device, win32 error code: 5\n  (error 5: access denied)\n",
       false},
      {{"--seek-error", "c2h_0=87"},
       {"c2h_0", "read", "0"},
       "Error setting file pointer, win32 error code: 87\n  (error 87: a parameter was refused)\n",
       true},
      // 2^63 and above are negative distances to the positioning call.
      {{},
       {"c2h_0", "read", "0x8000000000000000"},
       "Error setting file pointer, win32 error code: 131\n",
       true},
      {{},
       {"user", "write", "18446744073709551615", "1"},
       "Error setting file pointer, win32 error code: 131\n",
       true},
  };
  for (const auto& c : cases) {
    const std::string label = c.args[0] + " " + c.args[2];
    ToolRun run = RunSim(c.card, c.args);
    EXPECT_EQ(run.status, -1) << label;
    EXPECT_EQ(run.out, "Devices found: 1\n") << label;
    EXPECT_EQ(run.err, c.err) << label;
    EXPECT_EQ(CallsNamed("CloseHandle").size(), c.opened ? 1u : 0u) << label;
    EXPECT_TRUE(CallsNamed("ReadFile").empty() && CallsNamed("WriteFile").empty()) << label;
    ExpectReleased(label);
  }
  // The distance the card saw for 2^63.
  RunSim({}, {"c2h_0", "read", "0x8000000000000000"});
  auto seeks = CallsNamed("SetFilePointerEx");
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].offset, INT64_MIN);
}

TEST_F(NodeOpen, LargestPositiveAddressIsPositioned) {
  ToolRun run = RunSim(kLink, {"c2h_0", "read", "0x7fffffffffffffff"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Devices found: 1\n" + kRead4Lines +
                         "0x7FFFFFFFFFFFFFFF:  00 01 02 03                                         "
                         "....            \n" +
                         kTiming);
  auto seeks = CallsNamed("SetFilePointerEx");
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].offset, INT64_MAX);
  EXPECT_TRUE(seeks[0].ok);
  ExpectReleased("2^63 - 1");
}

TEST_F(NodeOpen, NodePathOfAtMost260Characters) {
  // Interface path of N characters, a backslash and the node name.
  const struct {
    int interface_length;
    std::string node;
    bool fits;
  } cases[] = {
      {254, "c2h_0", true}, {255, "c2h_0", false}, {255, "user", true},
      {256, "user", false}, {259, "c2h_0", false},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.interface_length) + " " + c.node;
    ToolRun run =
        RunSim({"--path-length", std::to_string(c.interface_length)}, {c.node, "read", "0"});
    auto opens = CallsNamed("CreateFileA");
    if (c.fits) {
      EXPECT_EQ(run.status, 0) << label;
      EXPECT_EQ(run.err, "") << label;
      ASSERT_EQ(opens.size(), 1u) << label;
      EXPECT_EQ(opens[0].target, DevicePath(0) + "\\" + c.node) << label;
      EXPECT_EQ(opens[0].target.size(), 260u) << label;
    } else {
      EXPECT_EQ(run.status, -1) << label;
      EXPECT_EQ(run.out, "Devices found: 1\n") << label;
      EXPECT_EQ(run.err,
                "Error: path of device node " + c.node + " is longer than 260 characters\n")
          << label;
      EXPECT_TRUE(opens.empty()) << label;
    }
    ExpectReleased(label);
  }
}

TEST_F(NodeOpen, InterfacePathBeyondTheBufferIsCutAndStillCounts) {
  ToolRun run = RunSim({"--path-length", "300"}, {"c2h_0", "read", "0", "-v"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out, "Devices found: 1\nDevice base path: " + DevicePath(0).substr(0, 260) + "\n");
  EXPECT_EQ(run.err, "Error: path of device node c2h_0 is longer than 260 characters\n");
  EXPECT_TRUE(CallsNamed("CreateFileA").empty());
  ExpectReleased("300");
}

TEST_F(NodeOpen, AttributesFollowTheDirectionAndEop) {
  const struct {
    std::vector<std::string> args;
    uint32_t attributes;
    std::string out;
    std::string err;
  } cases[] = {
      {{"c2h_0", "read", "0", "-e"}, 0xA0, kFlushLine + kRead4Lines + kPatternDump + kTiming, ""},
      // The direction decides, not the node: a memory node too.
      {{"user", "read", "0", "-e"}, 0xA0, kFlushLine + kRead4Lines + kZeroDump + kTiming, ""},
      {{"h2c_0", "write", "0", "-e", "1", "2", "3", "4"},
       0x80,
       "4 bytes written\n" + kTiming,
       kEopWarning},
      {{"c2h_0", "read", "0"}, 0x80, kRead4Lines + kPatternDump + kTiming, ""},
      {{"h2c_0", "write", "0", "1", "2", "3", "4"}, 0x80, "4 bytes written\n" + kTiming, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    ToolRun run = RunSim(kLink, c.args);
    EXPECT_EQ(run.status, 0) << label;
    EXPECT_EQ(run.out, "Devices found: 1\n" + c.out) << label;
    EXPECT_EQ(run.err, c.err) << label;
    auto opens = CallsNamed("CreateFileA");
    ASSERT_EQ(opens.size(), 1u) << label;
    EXPECT_EQ(opens[0].target, DevicePath(0) + "\\" + c.args[0]) << label;
    EXPECT_EQ(opens[0].attributes, c.attributes) << label;
    EXPECT_EQ(opens[0].access, 0xC0000000u) << label;
    EXPECT_EQ(opens[0].share, 0u) << label;
    EXPECT_EQ(opens[0].disposition, 3u) << label;
    ExpectReleased(label);
  }
}

TEST_F(NodeOpen, VerboseLinesComeBetweenTheCountAndTheOpen) {
  const std::string verbose =
      "Devices found: 1\nDevice base path: " + DevicePath(0) + "\nDevice node: c2h_0\n";
  // Before the flush-mode line, which precedes the open...
  ToolRun run = RunSim(kLink, {"c2h_0", "read", "0", "-v", "-e"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            verbose + kFlushLine + AllocationLine(4) + kRead4Lines + kPatternDump + kTiming);
  // ...and printed when the open then fails.
  run = RunSim({"--open-error", "c2h_0=5"}, {"c2h_0", "read", "0", "-v"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out, verbose);
  EXPECT_EQ(run.err, "Error opening device, win32 error code: 5\n  (error 5: access denied)\n");
  // The node line names the node as given, not the whole path.
  run = RunSim({}, {"C2H_9", "read", "0", "-v"});
  EXPECT_EQ(run.out,
            "Devices found: 1\nDevice base path: " + DevicePath(0) + "\nDevice node: C2H_9\n");
}

TEST_F(NodeOpen, PinningLineComesBeforeTheCountLine) {
  // Run as a program, so that pinning leaves this process alone.
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mask)) cpu++;
  ToolRun run = RunProgram(KdmaSimPath(), {"--latency-us", "8", "--", "c2h_0", "read", "0", "-v",
                                           "-P", std::to_string(cpu)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Pinned to CPU " + std::to_string(cpu) +
                         "\nDevices found: 1\nDevice base path: " + DevicePath(0) +
                         "\nDevice node: c2h_0\n" + AllocationLine(4) + kRead4Lines + kPatternDump +
                         kTiming);
  EXPECT_EQ(run.err, "");
}

TEST_F(NodeOpen, VerificationWarningComesOnlyAfterOpenAndPosition) {
  // A node that cannot be opened or positioned never gets as far as the
  // warning.
  const struct {
    std::vector<std::string> card;
    std::string err;
  } cases[] = {
      {{"--open-error", "user=5"},
       "Error opening device, win32 error code: 5\n  (error 5: access denied)\n"},
      {{"--seek-error", "user=5"},
       "Error setting file pointer, win32 error code: 5\n  (error 5: access denied)\n"},
      {{}, kVerifyWarning},
  };
  for (const auto& c : cases) {
    ToolRun run = RunSim(With(kLink, c.card), {"user", "read", "0", "--verify"});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.err == kVerifyWarning ? 0 : -1);
    ExpectReleased(c.err);
  }
}

}  // namespace
