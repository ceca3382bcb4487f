// The hex-dump layout as a user sees it: the verbose dump of a single write
// shows any bytes at any address; a large read dumped into a file checks
// every line against the documented layout.
#include "tools/kdma_rw/hex_dump.h"

#include <gtest/gtest.h>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class HexDump : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// The whole output of `h2c_0 write <address> -v <bytes>` when the dump of
// the written bytes is `dump`.
std::string VerboseWrite(size_t n, const std::string& dump) {
  return AllocationLine(n) + kDevicesFound + VerboseOpen("h2c_0") +
         "writing to device...\nwriting to device...\n" + dump + std::to_string(n) +
         " bytes written\n" + Transferred(n, AtOneMBps(n));
}

std::vector<std::string> Operands(const std::string& bytes) {
  std::vector<std::string> operands;
  for (char c : bytes) operands.push_back(std::to_string((unsigned)(uint8_t)c));
  return operands;
}

TEST_F(HexDump, LineLayout) {
  const std::string spaces12(12, ' '), spaces36(36, ' ');
  const struct {
    const char* address;
    std::string bytes;
    std::string dump;
  } cases[] = {
      {"0", "ABC\n", "0x0000:  41 42 43 0a " + spaces36 + "    ABC." + spaces12 + "\n"},
      {"0x1000", "Hello, world!!!!",
       "0x1000:  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 21 21 21     Hello, world!!!!\n"},
      {"0", std::string("\x7f\x80\xff\x20", 4),
       "0x0000:  7f 80 ff 20 " + spaces36 + "    ... " + spaces12 + "\n"},
      // 17 bytes: the second line 16 further on, with one byte.
      {"0xab", Pattern(17),
       "0x00AB:  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     ................\n"
       "0x00BB:  10 " +
           std::string(45, ' ') + "    ." + std::string(15, ' ') + "\n"},
      // The address piece widens past four digits, up to sixteen.
      {"0xFFF0", "0123456789abcdef0123456789ABCDEF",
       "0xFFF0:  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66     0123456789abcdef\n"
       "0x10000:  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46     0123456789ABCDEF\n"},
      {"0x7FFFFFFFFFFFFFF8", "0123456789abcdefg",
       "0x7FFFFFFFFFFFFFF8:  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66     "
       "0123456789abcdef\n"
       "0x8000000000000008:  67 " +
           std::string(45, ' ') + "    g" + std::string(15, ' ') + "\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"h2c_0", "write", c.address, "-v"};
    std::vector<std::string> operands = Operands(c.bytes);
    args.insert(args.end(), operands.begin(), operands.end());
    ToolRun run = RunSim({"--rate", "1"}, args);
    EXPECT_EQ(run.status, 0) << c.address;
    EXPECT_EQ(run.out, VerboseWrite(c.bytes.size(), c.dump)) << c.address;
    EXPECT_EQ(run.err, "") << c.address;
  }
  // With four address digits a line is 77 characters and the newline.
  EXPECT_EQ(std::string(cases[0].dump).size(), 78u);
  EXPECT_EQ(std::string(cases[4].dump).find('\n'), 77u);
}

TEST_F(HexDump, LargeDumpMatchesTheLayoutLineByLine) {
  // 70000 bytes make 4375 lines, 341 kB of text: far more than the dump
  // formats at a time, and the addresses cross from four to five digits.
  const std::string file = TestDir() + "/dump.txt";
  ToolRun run = RunSim({"--rate", "1", "--corrupt", "c2h_0=40000:10"},
                       {"c2h_0", "read", "0xFFF0", "-l", "70000", "-f", file});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kDevicesFound + Received(70000, 70000, 0) + Transferred(70000, 0.07));
  std::string bytes = Pattern(70000);
  bytes[40000] = 10;
  std::string dump = ReadBytes(file);
  EXPECT_EQ(dump.size(), 78u + 4374u * 79);  // one line at 0xFFF0, the rest five digits
  EXPECT_TRUE(dump == ReferenceDump(0xFFF0, bytes));
}

TEST_F(HexDump, NoBytesNoLines) {
  const std::string file = TestDir() + "/empty.bin";
  WriteBytes(file, "");
  ToolRun run = RunSim({"--rate", "1"}, {"h2c_0", "write", "0", "-v", "-f", file});
  EXPECT_EQ(run.out.find("0x0000"), std::string::npos) << run.out;
}

}  // namespace
