// kdma_rw and kdma_perf as built, on cards of real kernel nodes: a card of
// files (KDMA_DEVICE_DIR), links to /dev/zero and /dev/null, and a FUSE
// file system standing in for a driver. Where kdma_rw prints what it
// prints on Windows, its lines are those of the simulated card set up to
// match, the node path and the measured times aside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "backends/linux/fuse_bed.h"
#include "backends/linux/node_files.h"
#include "support/perf_run.h"
#include "support/tool_run.h"
#include "support/transcript.h"
#include "testkit/files.h"
#include "testkit/reference.h"
#include "tools/kdma_perf/patterns.h"

namespace {

using Json = nlohmann::json;

// A run's lines with the simulated card's paths and program turned into
// the card's in `folder` and kdma_rw, and every measured time made 0.
std::string Comparable(std::string text, const std::string& folder) {
  const struct {
    std::string from, to;
  } paths[] = {
      {DevicePath(0) + "\\", folder + "/card0_"},
      {DevicePath(0), folder + "/card0"},
      // The usage text names the program, kdma_sim's with its card options.
      {KdmaSimPath() + " [CARD OPTIONS] --", KdmaRwPath()},
      {KdmaSimPath(), KdmaRwPath()},
  };
  for (const auto& path : paths)
    for (size_t at; (at = text.find(path.from)) != std::string::npos;)
      text.replace(at, path.from.size(), path.to);
  // The simulated card cannot tell its nodes; a card of files can.
  static const std::regex kCardNodes("Nodes of this card: [^\n]*\n");
  text = std::regex_replace(text, kCardNodes,
                            "Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3\n");
  static const std::regex kTime("[0-9]+\\.[0-9]+( ?s)");
  static const std::regex kRate("\\([0-9]+\\.[0-9]+ MB/s\\)");
  text = std::regex_replace(text, kTime, "0$1");
  return std::regex_replace(text, kRate, "(0 MB/s)");
}

// kdma_rw on the card in `folder` gives the lines, status included, that
// kdma_sim with `card` gives for the same command line.
void ExpectAsSimulated(const std::string& folder, const std::vector<std::string>& card,
                       const std::vector<std::string>& args) {
  ScopedEnvironment device_dir("KDMA_DEVICE_DIR", folder);
  std::vector<std::string> sim_args = card;
  sim_args.push_back("--");
  sim_args.insert(sim_args.end(), args.begin(), args.end());
  ToolRun simulated = RunProgram(KdmaSimPath(), sim_args);
  ToolRun real = RunProgram(KdmaRwPath(), args);
  std::string line;
  for (const std::string& arg : args) line += " " + arg;
  EXPECT_EQ(real.status, simulated.status) << line << "\n" << real.err;
  EXPECT_EQ(Comparable(real.out, folder), Comparable(simulated.out, folder)) << line;
  EXPECT_EQ(Comparable(real.err, folder), Comparable(simulated.err, folder)) << line;
}

ToolRun RunOn(const std::string& folder, const std::string& program,
              const std::vector<std::string>& args) {
  ScopedEnvironment device_dir("KDMA_DEVICE_DIR", folder);
  return RunProgram(program, args);
}

class LinuxPrograms : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = TestDir();
    MakeFileCard(folder_, "card0");
  }
  std::string folder_;
};

// Memory files as the simulated card's memory spaces (zeroed, of the same
// sizes): the same lines; writes land in the file at their offsets.
TEST_F(LinuxPrograms, MemoryFilesAsTheSimulatedCardsSpaces) {
  const std::vector<std::vector<std::string>> commands = {
      {"user", "write", "0x100", "0x11", "0x22", "0x33", "0x44"},
      {"user", "read", "0xFFFF8", "-l", "16", "-v"},  // past the end: short
      {"control", "read", "0xFFFC", "-l", "16"},
      {"control", "write", "0x10", "-n", "3", "1", "2"},
      {"c2h_9", "read", "0"},  // no such node: error 2, then the nodes
      {"h2c_0", "write", "0", "-l", "4096", "-n", "2"},
  };
  for (const auto& command : commands) ExpectAsSimulated(folder_, {}, command);
  // Names are case-sensitive here: C2H_0 is no node of the card.
  ToolRun other_case = RunOn(folder_, KdmaRwPath(), {"C2H_0", "read", "0"});
  EXPECT_EQ(other_case.status, 255);
  EXPECT_EQ(
      other_case.err,
      "Error opening device, win32 error code: 2\n  (error 2: the file or node does not exist)\n"
      "Nodes of this card: control, user, h2c_0, c2h_0\n");

  ToolRun run = RunOn(folder_, KdmaRwPath(), {"user", "write", "0x1000", "0xA5", "0x5A"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string file = ReadBytes(folder_ + "/card0_user");
  ASSERT_EQ(file.size(), 1u << 20);
  EXPECT_EQ(file.substr(0x1000, 2), "\xA5\x5A");
  EXPECT_EQ(file.substr(0x100, 4), "\x11\x22\x33\x44");
  run = RunOn(folder_, KdmaRwPath(), {"user", "read", "0x1000", "-l", "2"});
  EXPECT_EQ(run.out,
            "Devices found: 1\n"
            "[KDMA] 0x00000002 bytes received, total 0x00000002 bytes received, still "
            "0x00000000 bytes left.\n" +
                ReferenceDump(0x1000, "\xA5\x5A") + run.out.substr(run.out.rfind("2 bytes")));
}

// The Win32 number keeps every line as on Windows; with -v, the system's
// own name of the error follows it, and without -v nothing is added.
TEST_F(LinuxPrograms, VerboseNamesTheSystemsError) {
  ASSERT_EQ(symlink("/dev/full", (folder_ + "/card0_h2c_1").c_str()), 0);
  const std::string node = folder_ + "/card0_h2c_1";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"h2c_1", "write", "0", "-v", "1", "2"},
       "WriteFile to device " + node +
           " failed with Win32 error code: 112\n  (error 112: the disk is full)\n"
           "  (the system's error: ENOSPC)\n"
           "Warning: short write 0 of 2 bytes\n"},
      {{"h2c_1", "write", "0", "1", "2"},
       "WriteFile to device " + node +
           " failed with Win32 error code: 112\n  (error 112: the disk is full)\n"
           "Warning: short write 0 of 2 bytes\n"},
      {{"c2h_3", "read", "0", "-v"},
       "Error opening device, win32 error code: 2\n  (error 2: the file or node does not exist)\n"
       "  (the system's error: ENOENT)\n"
       "Nodes of this card: control, user, h2c_0, h2c_1, c2h_0\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunOn(folder_, KdmaRwPath(), c.args);
    EXPECT_EQ(run.err, c.err) << c.args[0] << " " << c.args[3];
  }
}

// Zeros are not the pattern: the check fails at offset 1, never passes.
TEST_F(LinuxPrograms, VerifyOnDevZeroFailsAtOffsetOne) {
  ToolRun run = RunOn(folder_, KdmaRwPath(), {"c2h_0", "read", "0", "-l", "64", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("VERIFY: FAIL (63 mismatches, first at offset 0x1: expected 0x01, got "
                         "0x00)\n"),
            std::string::npos)
      << run.out;
  run = RunOn(folder_, KdmaRwPath(), {"c2h_0", "read", "0", "-l", "4096", "-n", "3", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Rounds : 0 ok / 3 failed\n"), std::string::npos) << run.out;
}

TEST_F(LinuxPrograms, SeveralDevicesInNaturalOrder) {
  MakeFileCard(folder_, "card10");
  MakeFileCard(folder_, "card2");
  const struct {
    std::vector<std::string> device;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{}, "Devices found: 3\nDevice base path: " + folder_ + "/card10\n", "", 0},
      {{"-d", "1"}, "Devices found: 3\nDevice base path: " + folder_ + "/card2\n", "", 0},
      {{"-d", "0"}, "Devices found: 3\nDevice base path: " + folder_ + "/card0\n", "", 0},
      {{"-d", "3"}, "Devices found: 3\n", "Error: device 3 not found (3 found)\n", 255},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"user", "read", "0", "-v"};
    args.insert(args.end(), c.device.begin(), c.device.end());
    ToolRun run = RunOn(folder_, KdmaRwPath(), args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// No card: both programs name the folder they listed and what chose it,
// after the lines they print on every system.
TEST_F(LinuxPrograms, NoCardNamesTheFolderAndWhereItCameFrom) {
  ASSERT_EQ(mkdir((folder_ + "/empty").c_str(), 0700), 0);
  const std::string no_card =
      "No card found: is its driver installed? See the README, \"Finding the card\"\n";
  const std::string enumeration = "Error: the device enumeration cannot start: error ";
  struct Case {
    std::string folder;  // KDMA_DEVICE_DIR
    std::string rw_err;
    std::string perf_err;
  } cases[] = {
      {"cards/none",
       "GetDevices INVALID_HANDLE_VALUE\n"
       "No card found: KDMA_DEVICE_DIR names cards/none, which does not exist\n",
       enumeration + "2 (the file or node does not exist)\n"
                     "No card found: KDMA_DEVICE_DIR names cards/none, which does not exist\n"},
      {folder_ + "/card0_user",
       "GetDevices INVALID_HANDLE_VALUE\n"
       "No card found: KDMA_DEVICE_DIR names " +
           folder_ + "/card0_user, which is not a folder\n",
       enumeration +
           "3 (the folder does not exist)\n"
           "No card found: KDMA_DEVICE_DIR names " +
           folder_ + "/card0_user, which is not a folder\n"},
      {folder_ + "/empty",
       no_card + "  (KDMA_DEVICE_DIR names " + folder_ +
           "/empty, where no <prefix>_control, _user, _h2c_N or _c2h_N node is)\n",
       "Error: no device found\n" + no_card + "  (KDMA_DEVICE_DIR names " + folder_ +
           "/empty, where no <prefix>_control, _user, _h2c_N or _c2h_N node is)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ToolRun rw = RunOn(c.folder, KdmaRwPath(), {"c2h_0", "read", "0"});
    EXPECT_EQ(rw.status, 255);
    EXPECT_EQ(rw.err, c.rw_err);
    ToolRun perf = RunOn(c.folder, KdmaPerfPath(), {"run", "c2h_0", "--time", "0.1"});
    EXPECT_EQ(perf.status, 2);
    EXPECT_EQ(perf.err, c.perf_err);
    ToolRun devices = RunOn(c.folder, KdmaPerfPath(), {"devices"});
    EXPECT_EQ(devices.err, c.perf_err);
  }
  EXPECT_EQ(RunOn(folder_ + "/empty", KdmaRwPath(), {"c2h_0", "read", "0"}).out,
            "Devices found: 0\n");

  // Without a folder named, /dev: the word on the driver, where this
  // machine has no card.
  ToolRun dev = RunOn("", KdmaRwPath(), {"c2h_0", "read", "0"});
  if (dev.out != "Devices found: 0\n") GTEST_SKIP() << "this machine has a card in /dev";
  EXPECT_EQ(dev.err, no_card +
                         "  (no <prefix>_control, _user, _h2c_N or _c2h_N node is in /dev: is the "
                         "card's driver loaded? lsmod lists the loaded drivers, dmesg says why "
                         "one did not load)\n");
}

// A node the user may not open: error 5 and the way to the udev rule, run
// as the nobody user (root may open anything).
TEST_F(LinuxPrograms, NodeTheUserMayNotOpenIsError5) {
  if (getuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running as root and no setpriv (Debian package util-linux) to leave it";
  char folder[] = "/tmp/kdma-linux-access-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  chmod(folder, 0755);
  MakeFileCard(folder, "card0");
  chmod((std::string(folder) + "/card0_user").c_str(), 0000);
  // The program as the nobody user.
  auto as_nobody = [&](std::string program, std::vector<std::string> args) {
    if (getuid() == 0) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
    return RunOn(folder, program, args);
  };
  ToolRun run = as_nobody(KdmaRwPath(), {"user", "read", "0"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Devices found: 1\n");
  const std::string advice =
      "  (a driver's nodes are root's alone until a udev rule gives a group access: see the "
      "example 60-kdma.rules beside the README (/usr/share/doc/kdma-rw/ when installed))\n";
  EXPECT_EQ(run.err,
            "Error opening device, win32 error code: 5\n  (error 5: access denied)\n" + advice);
  // kdma_perf memtest: its set-up line, then the same advice.
  run = as_nobody(KdmaPerfPath(), {"memtest", "user"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: cannot open " + std::string(folder) +
                         "/card0_user: error 5 (access denied)\n" + advice);
  // kdma_perf loopback gives the same way to the rule for its h2c node.
  chmod((std::string(folder) + "/card0_h2c_0").c_str(), 0000);
  ToolRun refused = as_nobody(KdmaPerfPath(), {"loopback", "h2c_0:c2h_0", "--count", "1"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: cannot open " + std::string(folder) +
                             "/card0_h2c_0: error 5 (access denied)\n" + advice);
  for (const char* node : {"control", "user", "c2h_0", "h2c_0"})
    unlink((std::string(folder) + "/card0_" + node).c_str());
  rmdir(folder);
}

TEST_F(LinuxPrograms, PerfOnTheFileCard) {
  ToolRun sweep = RunOn(folder_, KdmaPerfPath(),
                        {"sweep", "c2h_0", "--max", "4096", "--transfers", "20", "--quiet"});
  EXPECT_EQ(sweep.status, 0) << sweep.err;
  ToolRun several = RunOn(
      folder_, KdmaPerfPath(),
      {"run", "c2h_0,h2c_0", "--size", "4096", "--transfers", "100", "--quiet", "--json", "-"});
  EXPECT_EQ(several.status, 0) << several.err;
  EXPECT_NE(several.out.find("\"node_path\": \"" + folder_ + "/card0_h2c_0\""), std::string::npos)
      << several.out;
  ToolRun memtest = RunOn(folder_, KdmaPerfPath(), {"memtest", "user", "--quiet", "--json", "-"});
  EXPECT_EQ(memtest.status, 0) << memtest.err << memtest.out;
  // A node the card does not have: the nodes it has, one job or several,
  // and loopback's pair.
  const std::vector<std::vector<std::string>> missing_nodes = {
      {"run", "c2h_3", "--transfers", "1"},
      {"run", "c2h_0,c2h_3", "--transfers", "1"},
      {"loopback", "h2c_0:c2h_3", "--count", "1"},
  };
  for (const std::vector<std::string>& args : missing_nodes) {
    ToolRun missing = RunOn(folder_, KdmaPerfPath(), args);
    EXPECT_EQ(missing.status, 2) << args[1];
    EXPECT_EQ(missing.out, "") << args[1];
    EXPECT_EQ(missing.err, "Error: cannot open " + folder_ +
                               "/card0_c2h_3: error 2 (the file or node does not exist)\n"
                               "  (the nodes of this card: control, user, h2c_0, c2h_0)\n")
        << args[1];
  }
}

// memtest on a node the card does not have: the nodes it has, as run
// gives them.
TEST_F(LinuxPrograms, MemtestOnANodeTheCardDoesNotHave) {
  ASSERT_EQ(unlink((folder_ + "/card0_control").c_str()), 0);
  ToolRun run = RunOn(folder_, KdmaPerfPath(), {"memtest", "control"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: cannot open " + folder_ +
                         "/card0_control: error 2 (the file or node does not exist)\n"
                         "  (the nodes of this card: user, h2c_0, c2h_0)\n");
}

// memtest with sixteen requests in flight through io_uring on the file
// card's user: every pattern written and read back whole, piece by piece.
TEST_F(LinuxPrograms, MemtestQueueOnAFileCard) {
  ToolRun run = RunOn(folder_, KdmaPerfPath(),
                      {"memtest", "user", "--size", "1020Ki", "--offset", "0x1000", "--iodepth",
                       "16", "--passes", "2", "--timeout", "5000", "--quiet", "--json", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["settings"]["iodepth"], 16);
  ASSERT_EQ(doc["patterns"].size(), 4u);
  for (const Json& pattern : doc["patterns"]) {
    EXPECT_EQ(pattern["passed"], true);
    EXPECT_EQ(pattern["passes"], 2);
  }
  // The file holds the last pass of the last pattern from the offset to
  // its end: the pieces went where they belong.
  std::vector<uint8_t> expected((1 << 20) - 0x1000);
  FillPattern(kPatternRandom, 0x1000, 1, 0x6b646d61, expected.data(), expected.size());
  const std::string held = ReadBytes(folder_ + "/card0_user");
  ASSERT_EQ(held.size(), 1u << 20);
  EXPECT_EQ(held.substr(0, 0x1000), std::string(0x1000, '\0'));
  EXPECT_TRUE(held.substr(0x1000) == std::string(expected.begin(), expected.end()));
}

// Sixteen requests in flight through io_uring on kernel nodes: every
// transfer counted at the depth, as at depth 1.
TEST_F(LinuxPrograms, PerfQueueOnKernelNodes) {
  const std::string folder = TestDir() + "/kernel";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", (folder + "/card0_c2h_0").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (folder + "/card0_h2c_0").c_str()), 0);
  for (const char* node : {"c2h_0", "h2c_0"}) {
    SCOPED_TRACE(node);
    ToolRun run = RunOn(folder, KdmaPerfPath(),
                        {"run", node, "--size", "64Ki", "--transfers", "1000", "--iodepth", "16",
                         "--timeout", "5000", "--quiet", "--json", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Json doc = Json::parse(run.out);
    EXPECT_EQ(doc["results"][0]["transfers"], 1000);
    EXPECT_EQ(doc["results"][0]["bytes"], 1000 * 65536);
    EXPECT_EQ(doc["results"][0]["iodepth"], 16);
  }
}

// Nodes of a FUSE file system: what the driver does, the simulated card
// scripted to do the same.
class LinuxProgramsFuse : public testing::Test {
 protected:
  void Mount(const std::vector<std::string>& options) {
    std::string why = bed_.Start(options);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { bed_.Stop(); }
  // kdma_perf with `args` on the bed's nodes, ended by `signal` once the
  // bed has a read of `node` pending (0: left to end by itself); its
  // exit status is 1.
  Child RunStalled(const std::vector<std::string>& args, int signal, const std::string& node) {
    Child child;
    {
      ScopedEnvironment device_dir("KDMA_DEVICE_DIR", bed_.Folder());
      child = StartChild(KdmaPerfPath(), args);
    }
    if (signal) {
      EXPECT_TRUE(bed_.WaitForLog("pending read " + node, 5000)) << bed_.Log();
      EXPECT_TRUE(InterruptWhen(
          &child, [](const Child&) { return true; }, signal, kRequestSettleMs));
    } else {
      EXPECT_TRUE(FinishChild(&child, 20000)) << child.err;
    }
    EXPECT_EQ(child.status, 1) << child.err;
    return child;
  }
  FuseBed bed_;
};

TEST_F(LinuxProgramsFuse, DriverAnswersAsTheSimulatedCard) {
  Mount({"--node", "card0_c2h_0=pattern", "--node", "card0_c2h_1=interrupt", "--node",
         "card0_c2h_3=short", "--node", "card0_control=eio", "--short", "1000"});
  if (IsSkipped()) return;
  const std::string& folder = bed_.Folder();
  ExpectAsSimulated(folder, {}, {"c2h_0", "read", "0", "-l", "65536", "-n", "3", "--verify"});
  ExpectAsSimulated(folder, {}, {"c2h_0", "read", "0", "-l", "32", "--verify"});
  ExpectAsSimulated(folder, {"--reads", "c2h_3=1000,1000,1000,1000,96"},
                    {"c2h_3", "read", "0", "-l", "4096", "--verify", "-b", "-f", "/dev/null"});
  // End-of-packet mode opens the node as usual, and a read that returns
  // short ends the packet: the lines of a card whose packets are that long.
  ExpectAsSimulated(folder, {"--packet", "c2h_3=1000"},
                    {"c2h_3", "read", "0", "-l", "4096", "-e", "-b", "-f", "/dev/null"});
  ExpectAsSimulated(folder, {"--packet", "c2h_3=1000"},
                    {"c2h_3", "read", "0", "-l", "4096", "-e", "-n", "3"});
  ExpectAsSimulated(folder, {"--reads", "control=e1117"}, {"control", "read", "0"});
  ExpectAsSimulated(folder, {"--writes", "control=e1117"}, {"control", "write", "0", "1"});
  // The driver answers the cancel's signal with EINTR: the timeout line,
  // error 995, the FAIL line, status 1.
  ExpectAsSimulated(folder, {"--reads", "c2h_1=hang"}, {"c2h_1", "read", "0", "-t", "300"});
  ExpectAsSimulated(folder, {"--reads", "c2h_1=hang"},
                    {"c2h_1", "read", "0", "-t", "300", "-n", "3"});
}

// A driver that sleeps through the signal: the stuck line and the summary
// are printed, then the process waits in the driver, whatever it is sent,
// until the read is answered; its status is 1.
TEST_F(LinuxProgramsFuse, DriverThatIgnoresTheCancelIsStuck) {
  Mount({"--node", "card0_c2h_2=stuck"});
  if (IsSkipped()) return;
  const std::string& folder = bed_.Folder();
  const std::vector<std::string> args = {"c2h_2", "read", "0", "-t", "300", "-n", "3"};
  std::vector<std::string> sim_args = {"--reads", "c2h_2=stuck", "--"};
  sim_args.insert(sim_args.end(), args.begin(), args.end());
  ToolRun simulated = RunProgram(KdmaSimPath(), sim_args);

  Child child;
  {
    ScopedEnvironment device_dir("KDMA_DEVICE_DIR", folder);
    child = StartChild(KdmaRwPath(), args);
  }
  // Whatever path the test takes, the read is answered before the child
  // is let go of (its end waits for the process).
  struct Answered {
    FuseBed* bed;
    ~Answered() { bed->Answer(); }
  } answered{&bed_};
  ASSERT_GT(child.pid, 0);
  const std::string summary_end = "========================\n";
  bool reported = WaitFor(
      &child, [&](const Child& c) { return c.out.find(summary_end) != std::string::npos; }, 20000);
  // The process has given up, but its reading thread is still in the
  // driver: it ends only once the read is answered.
  bool still_there = kill(child.pid, 0) == 0;
  EXPECT_TRUE(bed_.WaitForLog("pending read card0_c2h_2 0 4 by ", 1000)) << bed_.Log();
  bed_.Answer();
  ASSERT_TRUE(FinishChild(&child, 20000)) << child.err;
  EXPECT_TRUE(reported) << child.out << child.err;
  EXPECT_TRUE(still_there);
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(Comparable(child.out, folder), Comparable(simulated.out, folder));
  EXPECT_EQ(Comparable(child.err, folder), Comparable(simulated.err, folder));
}

// A driver whose reads wait until interrupted, sixteen of them in flight:
// an interrupt and a time limit each cancel all sixteen within their
// bounds, and the JSON tells each one.
TEST_F(LinuxProgramsFuse, PerfQueueEndsOnAStalledNode) {
  Mount({"--node", "card0_c2h_1=interrupt"});
  if (IsSkipped()) return;
  const struct {
    const char* name;
    std::vector<std::string> args;
    int signal;
    uint64_t failed, cancelled;
  } cases[] = {
      {"interrupt", {}, SIGINT, 0, 16},
      {"time limit", {"--timeout", "300"}, 0, 1, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = TestDir() + "/stalled.json";
    std::vector<std::string> args = {"run",     "c2h_1",    "--size", "4096",      "--transfers",
                                     "100",     "--warmup", "0",      "--iodepth", "16",
                                     "--quiet", "--json",   json};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child = RunStalled(args, c.signal, "card0_c2h_1");
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["stuck"], false);
    const Json& result = doc["results"][0];
    EXPECT_EQ(result["transfers"], 0);
    EXPECT_EQ(result["failed"], c.failed) << doc.dump() << child.err;
    EXPECT_EQ(result["cancelled"], c.cancelled);
    EXPECT_EQ(result["stuck"], 0);
  }
}

// memtest's reads wait until interrupted, sixteen of them in flight: an
// interrupt and a time limit each end the test within their bounds, and
// the JSON tells each request.
TEST_F(LinuxProgramsFuse, MemtestQueueEndsOnAStalledNode) {
  Mount({"--node", "card0_user=interrupt"});
  if (IsSkipped()) return;
  const struct {
    const char* name;
    std::vector<std::string> args;
    int signal;
    uint64_t failed, cancelled;
  } cases[] = {
      {"interrupt", {}, SIGINT, 0, 16},
      {"time limit", {"--timeout", "300"}, 0, 1, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = TestDir() + "/stalled.json";
    std::vector<std::string> args = {"memtest", "user",    "--patterns", "address", "--iodepth",
                                     "16",      "--quiet", "--json",     json};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child = RunStalled(args, c.signal, "card0_user");
    Json doc = Json::parse(ReadBytes(json));
    EXPECT_EQ(doc["stuck"], false);
    const Json& pattern = doc["patterns"][0];
    EXPECT_EQ(pattern["failed_requests"], c.failed) << doc.dump() << child.err;
    EXPECT_EQ(pattern["cancelled"], c.cancelled);
    EXPECT_EQ(pattern["stuck"], 0);
    EXPECT_EQ(pattern["complete"], false);
  }
}

// The driver's connection is aborted in the middle of a run with eight
// reads in flight: those fail with ECONNABORTED, the first of them ends
// the run as a gone device, and nothing is asked after it.
TEST_F(LinuxProgramsFuse, PerfQueueStopsWhenTheDeviceGoesAway) {
  Mount({"--node", "card0_c2h_0=pattern"});
  if (IsSkipped()) return;
  if (!bed_.CanAbort()) GTEST_SKIP() << "no /sys/fs/fuse/connections here";
  const std::string json = TestDir() + "/gone.json";
  Child child;
  {
    ScopedEnvironment device_dir("KDMA_DEVICE_DIR", bed_.Folder());
    child =
        StartChild(KdmaPerfPath(), {"run", "c2h_0", "--size", "4096", "--time", "60", "--interval",
                                    "0.05", "--warmup", "0", "--iodepth", "8", "--json", json});
  }
  ASSERT_GT(child.pid, 0);
  // Transfers have moved once an interval line follows the three lines
  // of the head.
  ASSERT_TRUE(WaitFor(
      &child, [](const Child& c) { return std::count(c.out.begin(), c.out.end(), '\n') >= 4; },
      20000))
      << child.out << child.err;
  ASSERT_TRUE(bed_.Abort());
  ASSERT_TRUE(FinishChild(&child, 20000)) << child.err;
  EXPECT_EQ(child.status, 1);
  static const std::regex kLines("Error: c2h_0 at 4 KiB, transfer [0-9]+: ReadFile failed with " +
                                 std::string("error 1236 \\(the connection to the device was "
                                             "aborted\\) after 0 of 4096 bytes\n") +
                                 "Stopped at 4 KiB: the device is gone, error 1236 \\(the "
                                 "connection to the device was aborted\\)\n");
  EXPECT_TRUE(std::regex_match(child.err, kLines)) << child.err;
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["status"], 1);
  const Json& result = doc["results"][0];
  EXPECT_GT(result["transfers"].get<uint64_t>(), 0u);
  EXPECT_EQ(result["complete"], false);
  EXPECT_EQ(result["first_failure"]["error"], 1236);
  // The eight in flight when the connection went: each failed or was
  // cancelled, none stayed.
  EXPECT_EQ(result["stuck"], 0);
  uint64_t ended = result["failed"].get<uint64_t>() + result["cancelled"].get<uint64_t>();
  EXPECT_GE(ended, 1u);
  EXPECT_LE(ended, 8u);
}

TEST_F(LinuxProgramsFuse, PerfLoopbackOnALoopedPair) {
  Mount({"--loop", "card0_h2c_0:card0_c2h_0"});
  if (IsSkipped()) return;
  ToolRun run = RunOn(bed_.Folder(), KdmaPerfPath(),
                      {"loopback", "h2c_0:c2h_0", "--size", "65536", "--count", "32", "--timeout",
                       "5000", "--quiet", "--json", "-"});
  EXPECT_EQ(run.status, 0) << run.err << run.out;
}

// A recording of a driver's stream: the pattern node's bytes as they came,
// checked as they go; a node whose reads fail leaves an empty file, and
// the JSON says 0 bytes.
TEST_F(LinuxProgramsFuse, PerfRecordOfTheDriversStream) {
  Mount({"--node", "card0_c2h_0=pattern", "--node", "card0_c2h_1=eio"});
  if (IsSkipped()) return;
  const std::string file = TestDir() + "/capture.bin";
  ToolRun run = RunOn(
      bed_.Folder(), KdmaPerfPath(),
      {"record", "c2h_0", file, "--size", "1000000", "--chunk", "64Ki", "--verify", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadBytes(file) == Pattern(1000000));
  run = RunOn(bed_.Folder(), KdmaPerfPath(),
              {"record", "c2h_1", file, "--size", "1Mi", "--quiet", "--json", "-"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: c2h_1, chunk 1: ReadFile failed with error 1117 (the device reported an I/O "
            "error) after 0 of 1048576 bytes\n");
  EXPECT_EQ(ReadBytes(file), "");
  EXPECT_NE(run.out.find("\"bytes\": 0,"), std::string::npos) << run.out;
}

}  // namespace
