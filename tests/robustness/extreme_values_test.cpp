// Large and extreme values through the whole tool on the simulated card:
// the largest length, each host buffer refused in turn, alignments at the
// edges of the powers of two, the top of the address range, and input files
// whose size does not fit the 32-bit length.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class ExtremeValues : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::string kNo4GiBBuffer = "Error allocating 4294967295 bytes of memory, error code: 8\n";

std::string CardBytes(const std::string& node) {
  std::vector<uint8_t> bytes = sim::NodeContents(0, node);
  return std::string(bytes.begin(), bytes.end());
}

// Memory the machine could still give, from /proc/meminfo (0 if unknown).
uint64_t AvailableMemory() {
  std::ifstream info("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (info >> key >> kib) {
    if (key == "MemAvailable:") return kib << 10;
    info.ignore(256, '\n');
  }
  return 0;
}

// A file of `size` bytes that starts with `head` and takes no room beyond
// it; false where the file system has no sparse files.
bool MakeSparseFile(const std::string& path, const std::string& head, uint64_t size) {
  WriteBytes(path, head);
  if (truncate(path.c_str(), (off_t)size) != 0) return false;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (uint64_t)info.st_size == size &&
         (uint64_t)info.st_blocks * 512 < (1u << 20);
}

TEST_F(ExtremeValues, LargestLengthWithoutTheMemoryFailsBeforeAnyTransfer) {
  const std::string ten = TestDir() + "/ten.bin";
  WriteBytes(ten, "0123456789");
  // The receive buffer, on one round and on many; the file buffer (the
  // length is given, so the buffer is made before the file is read).
  const std::vector<std::vector<std::string>> cases = {
      {"c2h_0", "read", "0", "-l", "4294967295"},
      {"c2h_0", "read", "0", "-l", "0xFFFFFFFF", "-n", "3", "--verify"},
      {"h2c_0", "write", "0", "-l", "4294967295", "-f", ten},
  };
  for (const auto& args : cases) {
    ToolRun run = RunSim({"--alloc-limit", "1048576"}, args);
    EXPECT_EQ(run.status, -1) << args[1];
    EXPECT_EQ(run.out, kDevicesFound) << args[1];
    EXPECT_EQ(run.err, kNo4GiBBuffer) << args[1];
    EXPECT_TRUE(CallsNamed("ReadFile").empty() && CallsNamed("WriteFile").empty());
    EXPECT_EQ(sim::OpenHandles(), 0);
  }
}

TEST_F(ExtremeValues, LargestLengthReadsFourGiBWhereTheMachineHasThem) {
  // One real attempt: 4 GiB received, written raw to /dev/null and
  // verified. Tests run side by side, so only with room to spare.
  if (AvailableMemory() < (10ull << 30)) GTEST_SKIP() << "less than 10 GiB of memory available";
  ToolRun run = RunSim({"--rate", "1000000"}, {"c2h_0", "read", "0", "-l", "4294967295", "-b", "-f",
                                               "/dev/null", "--verify"});
  if (run.status == -1) {
    // The machine may still refuse: then with the one clear line.
    EXPECT_EQ(run.err, kNo4GiBBuffer);
    EXPECT_EQ(run.out, kDevicesFound);
    return;
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kDevicesFound + Received(0xFFFFFFFF, 0xFFFFFFFF, 0) +
                         "VERIFY: PASS (4294967295 bytes checked)\n" +
                         Transferred(4294967295u, 4294967e-9));
  ASSERT_EQ(CallsNamed("ReadFile").size(), 1u);
  EXPECT_EQ(CallsNamed("ReadFile")[0].size, 4294967295u);
}

TEST_F(ExtremeValues, EachHostBufferRefusedInTurn) {
  const std::string dir = TestDir();
  WriteBytes(dir + "/ten.bin", "0123456789");
  WriteBytes(dir + "/empty.bin", "");
  // Each buffer at a limit one byte below its size, then at its size.
  const struct {
    std::string limit;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      // The DATA buffer: the parser goes on without it, and the run ends
      // for want of data.
      {"3",
       {"h2c_0", "write", "0", "-v", "1", "2", "3", "4"},
       -1,
       AllocationLine(4) + kDevicesFound + VerboseOpen("h2c_0") +
           "writing to device...\nError! No valid data given!\n" + UsageText("kdma_rw"),
       ""},
      {"4",
       {"h2c_0", "write", "0", "1", "2", "3", "4"},
       0,
       kDevicesFound + "4 bytes written\n",
       ""},
      // Without the DATA buffer a file still gives the data, in a buffer of
      // the DATA count; here that one is refused too.
      {"3",
       {"h2c_0", "write", "0", "-f", dir + "/ten.bin", "1", "2", "3", "4"},
       -1,
       kDevicesFound,
       "Error allocating 4 bytes of memory, error code: 8\n"},
      // The receive buffer.
      {"99",
       {"c2h_0", "read", "0", "-l", "100", "-n", "2"},
       -1,
       kDevicesFound,
       "Error allocating 100 bytes of memory, error code: 8\n"},
      {"100", {"c2h_0", "read", "0", "-l", "100", "-n", "2"}, 0, "", ""},
      // The file buffer, of the file's size.
      {"9",
       {"h2c_0", "write", "0", "-f", dir + "/ten.bin"},
       -1,
       kDevicesFound,
       "Error allocating 10 bytes of memory, error code: 8\n"},
      {"10",
       {"h2c_0", "write", "0", "-f", dir + "/ten.bin"},
       0,
       kDevicesFound + "10 bytes read from file " + dir + "/ten.bin\n10 bytes written\n",
       ""},
      // An empty file still takes a buffer of 4 bytes; the line gives the
      // length, 0.
      {"3",
       {"h2c_0", "write", "0", "-f", dir + "/empty.bin"},
       -1,
       kDevicesFound,
       "Error allocating 0 bytes of memory, error code: 8\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = RunSim({"--alloc-limit", c.limit}, c.args);
    const std::string what = "limit " + c.limit + ", " + c.args.back();
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.err, c.err) << what;
    if (c.status == 0) {
      EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << what << "\n" << run.out;
      continue;
    }
    EXPECT_EQ(run.out, c.out) << what;
    EXPECT_TRUE(CallsNamed("ReadFile").empty() && CallsNamed("WriteFile").empty()) << what;
    EXPECT_EQ(sim::OpenHandles(), 0) << what;
  }
}

TEST_F(ExtremeValues, AlignmentsAtTheEdgesOfThePowersOfTwo) {
  const struct {
    std::string value;
    std::string shown;    // the alignment the buffer gets
    std::string refused;  // or the figure of the refusal
  } cases[] = {
      {"1", "1", ""},
      {"2", "2", ""},
      {"3", "", "3"},
      {"2147483648", "2147483648", ""},
      {"0x80000000", "2147483648", ""},
      {"0x80000001", "", "2147483649"},
      // Past 32 bits the value saturates; it does not wrap to 0, which
      // would quietly mean the page size.
      {"4294967296", "", "4294967295"},
      {"0", PageSize(), ""},
  };
  const std::string saturated = "Warning: -a 4294967296 is read as 4294967295\n";
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"c2h_0", "read", "0", "-v", "-a", c.value},
             {"h2c_0", "write", "0", "-v", "-a", c.value, "7", "8"}}) {
      ToolRun run = RunSim({}, args);
      const std::string what = args[1] + " -a " + c.value;
      if (!c.refused.empty()) {
        // Refused before anything is allocated or the device is touched.
        EXPECT_EQ(run.status, -1) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_EQ(run.err, (c.value == "4294967296" ? saturated : "") + "Error: alignment " +
                               c.refused + " is not a power of two\n")
            << what;
        EXPECT_TRUE(sim::Calls().empty()) << what;
        continue;
      }
      EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
      EXPECT_EQ(run.err, "") << what;
      const std::string size = args[1] == "read" ? "4" : "2";
      EXPECT_NE(run.out.find("Allocating host-side buffer of size " + size + ", aligned to " +
                             c.shown + " bytes\n"),
                std::string::npos)
          << what << "\n"
          << run.out;
    }
  }
}

TEST_F(ExtremeValues, TopOfTheAddressRange) {
  // 2^63 and above are negative distances to the positioning call, which
  // fails; the node is closed and the run ends before any transfer.
  const struct {
    std::string address;
    int64_t distance;
  } refused[] = {
      {"0xFFFFFFFFFFFFFFFF", -1},
      {"18446744073709551615", -1},
      {"18446744073709551616", -1},  // saturates
      {"-1", -1},
      {"0x8000000000000000", INT64_MIN},
  };
  for (const auto& c : refused) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"c2h_0", "read", c.address, "--verify"}, {"user", "write", c.address, "1", "2"}}) {
      ToolRun run = RunSim({}, args);
      EXPECT_EQ(run.status, -1) << c.address;
      EXPECT_EQ(run.out, kDevicesFound) << c.address;
      const std::string warning =
          c.address == "18446744073709551616"
              ? "Warning: ADDR 18446744073709551616 is read as 18446744073709551615\n"
              : "";
      EXPECT_EQ(run.err, warning + "Error setting file pointer, win32 error code: 131\n")
          << c.address;
      ASSERT_EQ(CallsNamed("SetFilePointerEx").size(), 1u);
      EXPECT_EQ(CallsNamed("SetFilePointerEx")[0].offset, c.distance);
      EXPECT_EQ(CallsNamed("CloseHandle").size(), 1u);
      EXPECT_TRUE(CallsNamed("ReadFile").empty() && CallsNamed("WriteFile").empty());
    }
  }

  // Just below 2^63 the dump's addresses take all sixteen digits.
  ToolRun run = RunSim({}, {"c2h_0", "read", "0x7FFFFFFFFFFFFFF0", "-l", "32"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.out.substr(0, run.out.rfind("32 bytes transferred")),
      kDevicesFound + Received(32, 32, 0) + ReferenceDump(0x7FFFFFFFFFFFFFF0ull, Pattern(32)));
  EXPECT_NE(run.out.find("0x8000000000000000:  10 11 12"), std::string::npos);
}

TEST_F(ExtremeValues, InputFilesWhoseSizeDoesNotFitTheLength) {
  const std::string dir = TestDir();
  WriteBytes(dir + "/empty.bin", "");
  // Only the low 32 bits of a file's size count: 2^32 bytes send none.
  if (!MakeSparseFile(dir + "/4g.bin", "ABCDEFGHIJ", 1ull << 32) ||
      !MakeSparseFile(dir + "/4g10.bin", "ABCDEFGHIJ", (1ull << 32) + 10))
    GTEST_SKIP() << "no sparse files here";
  const struct {
    std::string file;
    std::vector<std::string> options;
    std::string sent;
  } cases[] = {
      {"empty.bin", {}, ""},
      {"4g.bin", {}, ""},
      {"4g10.bin", {}, "ABCDEFGHIJ"},
      {"4g10.bin", {"-l", "20"}, std::string("ABCDEFGHIJ") + std::string(10, '\0')},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"h2c_0", "write", "0", "-f", dir + "/" + c.file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = RunSim({"--rate", "1"}, args);
    const std::string count = std::to_string(c.sent.size());
    EXPECT_EQ(run.status, 0) << c.file;
    EXPECT_EQ(run.err, "") << c.file;
    EXPECT_EQ(run.out, kDevicesFound + count + " bytes read from file " + dir + "/" + c.file +
                           "\n" + count + " bytes written\n" +
                           Transferred(c.sent.size(), AtOneMBps(c.sent.size())))
        << c.file;
    ASSERT_EQ(CallsNamed("WriteFile").size(), 1u);
    EXPECT_EQ(CallsNamed("WriteFile")[0].size, c.sent.size());
    EXPECT_EQ(CardBytes("h2c_0"), c.sent) << c.file;
  }
}

}  // namespace
