// Finding the card: the device count and which interface path wins, the
// enumeration faults at each step, the enumeration that cannot start, and the
// device-information set handed back on every way out.
#include "core/discovery.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>

#include "backends/sim/sim_backend.h"
#include "support/tool_run.h"

namespace {

// A 4-byte read of c2h_0 on a card whose requests take 8 simulated
// microseconds, so the timing line is fixed.
const std::vector<std::string> kLink = {"--latency-us", "8"};
const std::string kRead4 =
    "[KDMA] 0x00000004 bytes received, total 0x00000004 bytes received, still 0x00000000 bytes "
    "left.\n"
    "0x0000:  00 01 02 03                                         ....            \n"
    "4 bytes transferred in 0.000008s\n";

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

class Discovery : public testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override { sim::Reset(); }

  void UseCard(uint32_t devices) {
    sim::CardConfig config;
    config.devices = devices;
    std::string error;
    ASSERT_TRUE(sim::Configure(config, &error)) << error;
    sim::SetRecording(true);
  }

  // Every way out of discovery gives the set back and leaves no node open.
  static void ExpectReleased() {
    EXPECT_EQ(sim::OpenDeviceInfoSets(), 0);
    EXPECT_EQ(sim::OpenHandles(), 0);
  }
};

// The simulated card's devices through its backend, keeping the last one's
// path.
uint32_t GetDevices(char* path, uint64_t capacity) {
  Enumeration how;
  return GetDevices(SimBackend(), -1, path, capacity, &how);
}

TEST_F(Discovery, LastDeviceEnumeratedWinsAndEveryDeviceCounts) {
  UseCard(3);
  char path[kMaxDevicePath] = {};
  EXPECT_EQ(GetDevices(path, sizeof path), 3u);
  EXPECT_EQ(std::string(path), DevicePath(2));
  ExpectReleased();

  // Present interfaces of the class, asked for by index 0, 1, 2 until the
  // driver has no more; each detail block is exactly the size asked for.
  auto sets = CallsNamed("SetupDiGetClassDevsA");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].attributes, 0x12u);
  auto enumerations = CallsNamed("SetupDiEnumDeviceInterfaces");
  ASSERT_EQ(enumerations.size(), 4u);
  for (uint64_t i = 0; i < 4; i++) EXPECT_EQ(enumerations[i].size, i);
  EXPECT_FALSE(enumerations[3].ok);
  auto details = CallsNamed("SetupDiGetDeviceInterfaceDetailA");
  ASSERT_EQ(details.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(details[i].size, 0u);
    EXPECT_EQ(details[i].error, 122u);
    EXPECT_TRUE(details[i + 1].ok);
    EXPECT_EQ(details[i + 1].size, 4 + DevicePath(0).size() + 1);
  }
}

TEST_F(Discovery, NoDeviceLeavesThePathUntouched) {
  UseCard(0);
  char path[kMaxDevicePath] = {};
  EXPECT_EQ(GetDevices(path, sizeof path), 0u);
  EXPECT_EQ(path[0], '\0');
  ExpectReleased();
}

TEST_F(Discovery, PathIsCutToTheCapacityAndAlwaysTerminated) {
  UseCard(1);
  const std::string full = DevicePath(0);
  const struct {
    uint64_t capacity;
    std::string expected;  // the terminated text at the start of the buffer
    bool untouched;        // capacity 0: not even a terminator
  } cases[] = {
      {0, "", true},
      {1, "", false},
      {10, full.substr(0, 9), false},
      {full.size(), full.substr(0, full.size() - 1), false},
      {full.size() + 1, full, false},
      {2147483647u, full, false},
      // More than a signed 32-bit count: only the terminator.
      {2147483648u, "", false},
      {UINT64_MAX, "", false},
  };
  for (const auto& c : cases) {
    char buffer[300];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(GetDevices(buffer, c.capacity), 1u) << c.capacity;
    if (c.untouched) {
      EXPECT_EQ(buffer[0], 'x') << c.capacity;
      continue;
    }
    size_t length = c.expected.size();
    EXPECT_EQ(std::string(buffer, length), c.expected) << c.capacity;
    EXPECT_EQ(buffer[length], '\0') << c.capacity;
    EXPECT_EQ(buffer[length + 1], 'x') << "wrote past the terminator at capacity " << c.capacity;
  }
  ExpectReleased();
}

TEST_F(Discovery, TheSearchSaysHowTheEnumerationEnded) {
  const struct {
    std::vector<std::string> card;
    int64_t wanted;
    uint32_t count;
    bool found;
    EnumerationEnd end;
    uint32_t kept;  // the device whose path is kept, when found
  } cases[] = {
      {{"--devices", "3"}, -1, 3, true, EnumerationEnd::kComplete, 2},
      {{"--devices", "3"}, 1, 3, true, EnumerationEnd::kComplete, 1},
      {{"--devices", "3"}, 3, 3, false, EnumerationEnd::kComplete, 0},
      {{"--devices", "0"}, -1, 0, false, EnumerationEnd::kComplete, 0},
      {{"--devices", "3", "--enum-fault", "1:length"},
       -1,
       1,
       true,
       EnumerationEnd::kLengthFailed,
       0},
      {{"--devices", "3", "--enum-fault", "2:heap"}, -1, 2, true, EnumerationEnd::kHeapFailed, 1},
      {{"--devices", "3", "--enum-fault", "0:detail"},
       -1,
       0,
       false,
       EnumerationEnd::kDetailFailed,
       0},
  };
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(sim::SetUpFromOptions(c.card, &error)) << error;
    DeviceSearch search = FindDevice(SimBackend(), c.wanted);
    const std::string label = c.card.back() + " wanted " + std::to_string(c.wanted);
    EXPECT_EQ(search.count, c.count) << label;
    EXPECT_EQ(search.found, c.found) << label;
    EXPECT_EQ((int)search.end, (int)c.end) << label;
    EXPECT_EQ(std::string(search.interface_path), c.found ? DevicePath(c.kept) : "") << label;
    ExpectReleased();
  }
  // Nothing enumerated at all: the system's error comes back with it.
  std::string error;
  ASSERT_TRUE(sim::SetUpFromOptions({"--no-enumeration"}, &error)) << error;
  DeviceSearch search = FindDevice(SimBackend(), -1);
  EXPECT_EQ((int)search.end, (int)EnumerationEnd::kCannotStart);
  EXPECT_EQ(search.error, 87u);
  EXPECT_EQ(search.count, 0u);
  EXPECT_FALSE(search.found);
}

const std::string kNoCard =
    "No card found: is its driver installed? See the README, \"Finding the card\"\n";

// The count on standard output as ever, and where to look on standard error.
TEST_F(Discovery, NoDeviceFailsTheRunWithTheCountLineAndTheHint) {
  ToolRun run = RunSim({"--devices", "0"}, {"c2h_0", "read", "0", "-v"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out, "Devices found: 0\n");
  EXPECT_EQ(run.err, kNoCard);
  EXPECT_TRUE(CallsNamed("CreateFileA").empty());
  ExpectReleased();
}

TEST_F(Discovery, TwoDevicesOpenTheNodeOfTheSecond) {
  ToolRun run = RunSim(With(kLink, {"--devices", "2"}), {"c2h_0", "read", "0"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Devices found: 2\n" + kRead4);
  EXPECT_EQ(run.err, "");
  auto opens = CallsNamed("CreateFileA");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].target, DevicePath(1) + "\\c2h_0");
  ExpectReleased();
}

TEST_F(Discovery, DeviceOptionChoosesAmongThoseFound) {
  const struct {
    std::vector<std::string> card;
    const char* device;
    int status;
    std::string err;
    int opened;  // index of the device whose node is opened; -1: none
  } cases[] = {
      {{"--devices", "3"}, "0", 0, "", 0},
      {{"--devices", "3"}, "1", 0, "", 1},
      {{"--devices", "3"}, "0x2", 0, "", 2},
      {{"--devices", "3"}, "3", -1, "Error: device 3 not found (3 found)\n", -1},
      {{"--devices", "3"}, "4294967296", -1, "Error: device 4294967295 not found (3 found)\n", -1},
      {{"--devices", "0"}, "0", -1, "Error: device 0 not found (0 found)\n" + kNoCard, -1},
      // Enumeration stopped by a fault at device 2: two devices found.
      {{"--devices", "3", "--enum-fault", "2:detail"},
       "1",
       0,
       "SetupDiGetDeviceInterfaceDetail - get detail failed\n",
       1},
      {{"--devices", "3", "--enum-fault", "2:detail"},
       "2",
       -1,
       "SetupDiGetDeviceInterfaceDetail - get detail failed\nError: device 2 not found (2 found)\n",
       -1},
  };
  for (const auto& c : cases) {
    ToolRun run = RunSim(With(kLink, c.card), {"c2h_0", "read", "0", "-d", c.device, "-v"});
    const std::string label = std::string("-d ") + c.device;
    EXPECT_EQ(run.status, c.status) << label;
    EXPECT_EQ(run.err, c.err) << label;
    auto opens = CallsNamed("CreateFileA");
    if (c.opened < 0) {
      EXPECT_TRUE(opens.empty()) << label;
      continue;
    }
    ASSERT_EQ(opens.size(), 1u) << label;
    EXPECT_EQ(opens[0].target, DevicePath((uint32_t)c.opened) + "\\c2h_0") << label;
    // The verbose base path names the device used.
    EXPECT_NE(run.out.find("Device base path: " + DevicePath((uint32_t)c.opened) + "\n"),
              std::string::npos)
        << label;
    ExpectReleased();
  }
}

const struct EnumFault {
  const char* step;
  const char* message;
} kEnumFaults[] = {
    {"length", "SetupDiGetDeviceInterfaceDetail - get length failed\n"},
    {"heap", "HeapAlloc failed\n"},
    {"detail", "SetupDiGetDeviceInterfaceDetail - get detail failed\n"},
};

TEST_F(Discovery, FaultAtALaterDeviceKeepsTheDevicesBeforeIt) {
  for (const EnumFault& fault : kEnumFaults) {
    for (uint32_t at : {1u, 2u}) {
      const std::string where = std::to_string(at) + ":" + fault.step;
      ToolRun run =
          RunSim(With(kLink, {"--devices", "3", "--enum-fault", where}), {"c2h_0", "read", "0"});
      EXPECT_EQ(run.status, 0) << where;
      EXPECT_EQ(run.out, "Devices found: " + std::to_string(at) + "\n" + kRead4) << where;
      EXPECT_EQ(run.err, fault.message) << where;
      // The run goes on with the last device counted; the faulty one is
      // the last asked for.
      auto opens = CallsNamed("CreateFileA");
      ASSERT_EQ(opens.size(), 1u) << where;
      EXPECT_EQ(opens[0].target, DevicePath(at - 1) + "\\c2h_0") << where;
      EXPECT_EQ(CallsNamed("SetupDiEnumDeviceInterfaces").back().size, at) << where;
      ExpectReleased();
    }
  }
}

TEST_F(Discovery, FaultAtTheFirstDeviceMeansNoDevice) {
  for (const EnumFault& fault : kEnumFaults) {
    ToolRun run =
        RunSim({"--enum-fault", std::string("0:") + fault.step}, {"c2h_0", "read", "0", "-v"});
    EXPECT_EQ(run.status, -1) << fault.step;
    EXPECT_EQ(run.out, "Devices found: 0\n") << fault.step;
    EXPECT_EQ(run.err, fault.message) << fault.step;
    EXPECT_TRUE(CallsNamed("CreateFileA").empty()) << fault.step;
    ExpectReleased();
  }
}

TEST_F(Discovery, EnumerationThatCannotStartEndsTheRunWithItsLineAlone) {
  // The engine returns how the enumeration ended; the run ends there, as
  // the program's exit status -1, with nothing after the line.
  ToolRun run = RunSim({"--no-enumeration"}, {"c2h_0", "read", "0", "-v"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "GetDevices INVALID_HANDLE_VALUE\n");
  ASSERT_EQ(sim::Calls().size(), 1u);
  EXPECT_EQ(sim::Calls()[0].name, "SetupDiGetClassDevsA");
  ExpectReleased();
}

TEST_F(Discovery, EnumerationThatCannotStartThroughTheProgram) {
  // Pinned first, then nothing after the failed start: no count line, no
  // further driver call.
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mask)) cpu++;
  const std::string trace = TestDir() + "/trace";
  ToolRun run = RunProgram(KdmaSimPath(), {"--no-enumeration", "--trace", trace, "--", "c2h_0",
                                           "read", "0", "-v", "-P", std::to_string(cpu)});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Pinned to CPU " + std::to_string(cpu) + "\n");
  EXPECT_EQ(run.err, "GetDevices INVALID_HANDLE_VALUE\n");
  EXPECT_EQ(ReadBytes(trace),
            "SetupDiGetClassDevsA {4b42eeb8-e519-cbdb-5919-8c882f6d8c2f} flags=0x12 result=fail "
            "error=87\n");
}

}  // namespace
