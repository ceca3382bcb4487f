// The transfer buffer before the first round: the receive length, the write
// data from DATA operands or a file, and the failures that end the run
// before any transfer.
#include "tools/kdma_rw/prepare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

// RunSim leaves the simulated card's record behind for the test to read through CallsNamed,
// CardBytes and sim::OpenHandles, so the reset comes in TearDown, after the checks, and the next
// test starts from a fresh card.
class Prepare : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

std::string CardBytes(const std::string& node) {
  std::vector<uint8_t> bytes = sim::NodeContents(0, node);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(Prepare, ReadLengthIsFourWhenNotGiven) {
  // A length of 0 stands for no length given, so both spellings must ask the card for 4 bytes.
  for (const std::vector<std::string>& length : {std::vector<std::string>{}, {"-l", "0"}}) {
    std::vector<std::string> args = {"c2h_0", "read", "0"};
    args.insert(args.end(), length.begin(), length.end());
    ToolRun run = RunSim({"--rate", "1"}, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kDevicesFound + Received(4, 4, 0) + ReferenceDump(0, Pattern(4)) +
                           Transferred(4, AtOneMBps(4)));
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(CallsNamed("ReadFile").size(), 1u);
    EXPECT_EQ(CallsNamed("ReadFile")[0].size, 4u);
  }
}

TEST_F(Prepare, FileWinsOverDataAndTheLengthFollowsTheFile) {
  const std::string file = TestDir() + "/ten.bin";
  const std::string contents = "0123456789";
  WriteBytes(file, contents);
  const struct {
    std::vector<std::string> options;  // between ADDR and DATA
    std::vector<std::string> data;
    // The smaller of the file's 10 bytes and the length asked for, which is -l or else the DATA
    // count: -l 4 sends 4, -l 100 sends 10, three operands send 3 and twelve send 10. With
    // neither, the file's size is the length.
    size_t sent;
  } cases[] = {
      {{}, {}, 10},
      {{"-l", "4"}, {}, 4},
      {{"-l", "100"}, {}, 10},   // a shorter file shrinks the length
      {{}, {"7", "8", "9"}, 3},  // the DATA count stays the length; the bytes are the file's
      {{}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, 10},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"h2c_0", "write", "0", "-f", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.data.begin(), c.data.end());
    ToolRun run = RunSim({"--rate", "1"}, args);
    const std::string n = std::to_string(c.sent);
    EXPECT_EQ(run.status, 0) << n;
    EXPECT_EQ(run.out, kDevicesFound + n + " bytes read from file " + file + "\n" + n +
                           " bytes written\n" + Transferred(c.sent, AtOneMBps(c.sent)));
    EXPECT_EQ(run.err, "");
    // Tells the file's bytes from the operands': with DATA 7 8 9 the card must hold the characters
    // 012, not the byte values 7, 8 and 9.
    EXPECT_EQ(CardBytes("h2c_0"), contents.substr(0, c.sent));
    EXPECT_EQ(ReadBytes(file), contents) << "the input file is never a destination";
  }
}

// Two operands set the length to 2, so the three-byte file is cut to AB and both allocation lines
// name 2 bytes, the second for the buffer that takes the file's data.
TEST_F(Prepare, VerboseWriteFromFileLinesInOrder) {
  const std::string file = TestDir() + "/abc.bin";
  WriteBytes(file, "ABC");
  // The DATA buffer is made (and its line printed) by the parser, before
  // anything else; the file's buffer then replaces it.
  ToolRun run = RunSim({"--rate", "1"}, {"h2c_0", "write", "0", "-v", "-f", file, "1", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, AllocationLine(2) + kDevicesFound + VerboseOpen("h2c_0") +
                         "writing to device...\n" + AllocationLine(2) + "2 bytes read from file " +
                         file + "\nwriting to device...\n" + ReferenceDump(0, "AB") +
                         "2 bytes written\n" + Transferred(2, AtOneMBps(2)));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(CardBytes("h2c_0"), "AB");
}

TEST_F(Prepare, EmptyFileSendsOneEmptyWritePerRound) {
  const std::string file = TestDir() + "/empty.bin";
  WriteBytes(file, "");
  ToolRun run = RunSim({"--rate", "1"}, {"h2c_0", "write", "0", "-v", "-f", file});
  EXPECT_EQ(run.status, 0);
  // The allocation line says 4 though nothing is sent, since AllocRunBuffer turns a size of 0 into
  // 4. The transfer keeps the length 0, and with no bytes there is no dump between the lines.
  EXPECT_EQ(run.out, kDevicesFound + VerboseOpen("h2c_0") + "writing to device...\n" +
                         AllocationLine(4) + "0 bytes read from file " + file +
                         "\nwriting to device...\n0 bytes written\n" +
                         Transferred(0, AtOneMBps(0)));
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(CallsNamed("WriteFile").size(), 1u);
  EXPECT_EQ(CallsNamed("WriteFile")[0].size, 0u);

  // Three rounds must make three empty writes. The count is 3 and not 4 because RunSim starts a
  // new call record, leaving out the write of the run above.
  run = RunSim({}, {"h2c_0", "write", "0", "-f", file, "-n", "3"});
  EXPECT_EQ(run.status, 0) << "a reported 0 of 0 is no short write";
  EXPECT_EQ(CallsNamed("WriteFile").size(), 3u);
  EXPECT_EQ(run.err, "");
}

TEST_F(Prepare, HugeFileGivesTheLowBitsOfItsSize) {
  const std::string file = TestDir() + "/huge.bin";
  // The ten letters stay at the start when truncate extends the file. The size 4294967306 keeps 10
  // in its low 32 bits, so exactly these letters are sent.
  WriteBytes(file, "ABCDEFGHIJ");
  // Sparse: 2^32 + 10 bytes that take no room on disk.
  if (truncate(file.c_str(), (off_t)((1ull << 32) + 10)) != 0) GTEST_SKIP() << "no sparse files";
  ToolRun run = RunSim({"--rate", "1"}, {"h2c_0", "write", "0", "-f", file});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kDevicesFound + "10 bytes read from file " + file + "\n10 bytes written\n" +
                         Transferred(10, AtOneMBps(10)));
  EXPECT_EQ(CardBytes("h2c_0"), "ABCDEFGHIJ");
}

TEST_F(Prepare, FailuresEndTheRunBeforeAnyTransfer) {
  const std::string dir = TestDir();
  WriteBytes(dir + "/ten.bin", "0123456789");
  // The device line in each expected output shows that discovery has succeeded by the time set-up
  // fails. The 10-byte allocation error names the file's size, so the file is opened and measured
  // before the buffer is asked for.
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{},
       {"h2c_0", "write", "0"},
       kDevicesFound + "Error! No valid data given!\n" + UsageText("kdma_rw"),
       ""},
      {{},
       {"h2c_0", "write", "0", "-f", dir + "/none.bin"},
       kDevicesFound,
       "Could not open file <" + dir +
           "/none.bin>\n  (error 2: the file or node does not exist)\n"},
      // Counts print unsigned, 2^31 too.
      {{"--alloc-limit", "2"},
       {"c2h_0", "read", "0", "-l", "0x80000000"},
       kDevicesFound,
       "Error allocating 2147483648 bytes of memory, error code: 8\n"},
      {{"--alloc-limit", "4"},
       {"h2c_0", "write", "0", "-f", dir + "/ten.bin"},
       kDevicesFound,
       "Error allocating 10 bytes of memory, error code: 8\n"},
      // A folder is no file to read, as on Windows (POSIX opens it, and
      // its size was read as some 2^63 bytes).
      {{},
       {"h2c_0", "write", "0", "-l", "4", "-f", dir},
       kDevicesFound,
       "Could not open file <" + dir + ">\n  (error 5: access denied)\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = RunSim(c.card, c.args);
    EXPECT_EQ(run.status, -1) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
    EXPECT_TRUE(CallsNamed("ReadFile").empty() && CallsNamed("WriteFile").empty());
    // The node is already open when the data is prepared, so the failure path has to close it.
    EXPECT_EQ(sim::OpenHandles(), 0);
  }
}

TEST_F(Prepare, InputPipeNeedsAGivenLength) {
  // A pipe cannot be positioned: its size is unknown, and must not be
  // taken from the failed query.
  ToolRun run =
      RunProgram(KdmaSimPath(), {"--", "h2c_0", "write", "0", "-f", "/dev/stdin"}, "hello");
  // The built program's status is 255 where RunSim gives -1, as an exit status keeps the low eight
  // bits.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kDevicesFound);
  EXPECT_EQ(run.err,
            "Error: could not determine the size of file </dev/stdin>; give the length with -l\n");

  // With a length it is read like any file, up to its end.
  const std::string trace = TestDir() + "/trace.txt";
  // The input hello is 5 bytes: a length of 100 stops at the pipe's end with 5, a length of 3
  // sends the first 3.
  const struct {
    const char* length;
    uint64_t sent;
  } cases[] = {{"100", 5}, {"3", 3}};
  for (const auto& c : cases) {
    // Emptied for each case, so that the search below sees this run's requests alone.
    WriteBytes(trace, "");
    // The card lives in another process here, out of reach of CallsNamed, so the trace file shows
    // what was sent to it.
    run = RunProgram(KdmaSimPath(),
                     {"--rate", "1", "--trace", trace, "--", "h2c_0", "write", "0", "-f",
                      "/dev/stdin", "-l", c.length},
                     "hello");
    const std::string n = std::to_string(c.sent);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kDevicesFound + n + " bytes read from file /dev/stdin\n" + n +
                           " bytes written\n" + Transferred(c.sent, AtOneMBps(c.sent)));
    EXPECT_EQ(run.err, "");
    EXPECT_NE(ReadBytes(trace).find("WriteFile h2c_0 size=" + n + " bytes=" + n + " result=ok"),
              std::string::npos)
        << ReadBytes(trace);
  }
}

}  // namespace
