// Where a single read's data goes: a hex dump or raw bytes, on standard
// output or in the -f file (opened before the card is read), and what a
// user sees when that file cannot be opened or written.
#include "tools/kdma_rw/presentation.h"

#include <gtest/gtest.h>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class Presentation : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

TEST_F(Presentation, RawBytesOnStandardOutputPassUnchangedAndAlone) {
  // 300 pattern bytes hold 0x00, 0x0A and 0x0D twice each. Standard output
  // carries them alone; the tool's lines go to standard error, in order.
  const std::string lines =
      kDevicesFound + Received(300, 300, 0) + Transferred(300, AtOneMBps(300));
  ToolRun run = RunSim({"--rate", "1"}, {"c2h_0", "read", "0", "-l", "300", "-b"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == Pattern(300));
  EXPECT_EQ(run.err, lines);

  // The same through a pipe from the built program, with -v and a
  // warning among the lines.
  run = RunProgram(KdmaSimPath(), {"--rate", "1", "--reads", "c2h_0=100,0", "--", "c2h_0", "read",
                                   "0", "-l", "300", "-b", "-v"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out == Pattern(100));
  EXPECT_EQ(run.err, kDevicesFound + VerboseOpen("c2h_0") + AllocationLine(300) +
                         Received(100, 100, 200) + "Warning: zero-length read from " +
                         NodePath("c2h_0") +
                         "\nWarning: underflow -- received 100 of 300 bytes.\n" +
                         Transferred(100, AtOneMBps(100)));

  // A write, or raw bytes into a file, leaves the lines on standard output.
  run = RunSim({"--rate", "1"}, {"h2c_0", "write", "0", "-b", "1", "2"});
  EXPECT_EQ(run.out, kDevicesFound + "2 bytes written\n" + Transferred(2, AtOneMBps(2)));
  EXPECT_EQ(run.err, "");
}

TEST_F(Presentation, ReadWithAFileGoesToTheFileOnly) {
  const std::string file = TestDir() + "/out";
  const struct {
    bool binary, verbose;
    std::string contents;
  } cases[] = {
      {false, false, ReferenceDump(0x40, Pattern(40))},
      {true, false, Pattern(40)},
      {true, true, Pattern(40)},
  };
  for (const auto& c : cases) {
    WriteBytes(file, std::string(1000, 'x'));  // truncated first
    std::vector<std::string> args = {"c2h_0", "read", "0x40", "-l", "40", "-f", file};
    if (c.binary) args.push_back("-b");
    if (c.verbose) args.push_back("-v");
    ToolRun run = RunSim({"--rate", "1"}, args);
    std::string out = kDevicesFound + Received(40, 40, 0) + Transferred(40, AtOneMBps(40));
    // The file is opened once the buffer is ready, before the card is read.
    if (c.verbose)
      out = kDevicesFound + VerboseOpen("c2h_0") + AllocationLine(40) + "printing bytes to file\n" +
            Received(40, 40, 0) + Transferred(40, AtOneMBps(40));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadBytes(file) == c.contents) << c.binary;
  }
}

TEST_F(Presentation, NothingReceivedStillCreatesOrEmptiesTheFile) {
  const std::string dir = TestDir();
  WriteBytes(dir + "/old.txt", "old contents\n");
  for (const std::string name : {"old.txt", "new.txt", "new.bin"}) {
    const std::string file = dir + "/" + name;
    std::vector<std::string> args = {"c2h_0", "read", "0", "-e", "-f", file};
    if (name == "new.bin") args.push_back("-b");
    ToolRun run = RunSim({"--reads", "c2h_0=0"}, args);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_TRUE(FileExists(file)) << name;
    EXPECT_EQ(ReadBytes(file), "") << name;
  }
}

TEST_F(Presentation, LoopsPresentNothing) {
  const std::string dir = TestDir();
  WriteBytes(dir + "/old.txt", "old contents\n");
  for (const std::string name : {"old.txt", "new.txt"}) {
    for (const char* binary : {"-b", "-l"}) {  // -l: a hex dump of 4 bytes
      std::vector<std::string> args = {"c2h_0", "read", "0", "-n", "2", "-f", dir + "/" + name};
      args.push_back(binary);
      if (args.back() == "-l") args.push_back("4");
      ToolRun run = RunSim({"--rate", "1"}, args);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, kDevicesFound +
                             "[1/2] PASS (4 bytes)\n[2/2] PASS (4 bytes)\n"
                             "===== Loop Summary =====\nRounds : 2 ok / 0 failed\n"
                             "Total  : 8 bytes in 0.000 s (1.0 MB/s)\n" +
                             kSummaryEnd);
    }
  }
  EXPECT_EQ(ReadBytes(dir + "/old.txt"), "old contents\n");
  EXPECT_FALSE(FileExists(dir + "/new.txt"));
}

TEST_F(Presentation, UnopenableOutputFileEndsTheRunBeforeTheCardIsRead) {
  // Card-to-host data cannot be read twice: a file that cannot take it
  // ends the run in set-up, and no read request reaches the card.
  const std::string file = TestDir() + "/no such folder/out.txt";
  for (const char* binary : {"-v", "-b"}) {
    ToolRun run = RunSim({"--rate", "1"},
                         {"c2h_0", "read", "0", "-l", "16", "--verify", "-v", "-f", file, binary});
    EXPECT_EQ(run.status, -1) << binary;
    EXPECT_EQ(run.out, kDevicesFound + VerboseOpen("c2h_0") + AllocationLine(16) +
                           "printing bytes to file\n")
        << binary;
    EXPECT_EQ(run.err,
              "Could not open file <" + file + ">\n  (error 3: the folder does not exist)\n")
        << binary;
    EXPECT_TRUE(CallsNamed("ReadFile").empty()) << binary;
    EXPECT_EQ(CallsNamed("CloseHandle").size(), 1u) << binary;
    EXPECT_FALSE(FileExists(file));
  }
  ToolRun run = RunProgram(KdmaSimPath(), {"--", "c2h_0", "read", "0", "-f", file});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kDevicesFound);
  EXPECT_EQ(run.err,
            "Could not open file <" + file + ">\n  (error 3: the folder does not exist)\n");
}

TEST_F(Presentation, OutputFileThatCannotBeWrittenFailsTheRound) {
  for (const char* binary : {"-v", "-b"}) {
    ToolRun run = RunSim({"--rate", "1"}, {"c2h_0", "read", "0", "-f", "/dev/full", binary});
    EXPECT_EQ(run.status, 1) << binary;
    EXPECT_EQ(run.err, "Error writing file </dev/full>\n") << binary;
  }
}

}  // namespace
