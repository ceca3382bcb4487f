// kdma_rw's lines with an error number: the line as it always was, then,
// for the numbers users meet, one line of what the number means on
// standard error; a file that cannot be opened says why the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

class ErrorMeaningLines : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// Every number with a hint, and some without one: the hint is ours, the
// same for every line and every system.
const struct {
  uint32_t error;
  const char* hint;  // "" for none
} kHints[] = {
    {2, "  (error 2: the file or node does not exist)\n"},
    {3, "  (error 3: the folder does not exist)\n"},
    {5, "  (error 5: access denied)\n"},
    {21, "  (error 21: the device is not ready)\n"},
    {31, "  (error 31: the device failed the request)\n"},
    {32, "  (error 32: the node is open in another program)\n"},
    {87, "  (error 87: a parameter was refused)\n"},
    {112, "  (error 112: the disk is full)\n"},
    {170, "  (error 170: the node is in use, perhaps by another program)\n"},
    {995, "  (error 995: the request was cancelled)\n"},
    {1117, "  (error 1117: the device reported an I/O error)\n"},
    {1167, "  (error 1167: the device is not connected)\n"},
    {1236, "  (error 1236: the connection to the device was aborted)\n"},
    // Numbers users rarely meet have no hint, though the doctor explains
    // some of them.
    {1, ""},
    {6, ""},
    {131, ""},
    {4294967295u, ""},
};

TEST_F(ErrorMeaningLines, AnOpenErrorIsFollowedByItsHint) {
  for (const auto& c : kHints) {
    const std::string code = std::to_string(c.error);
    SCOPED_TRACE(code);
    ToolRun run = RunSim({"--open-error", "c2h_0=" + code}, {"c2h_0", "read", "0"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, kDevicesFound);
    // The node names follow a node the driver does not offer, after the hint.
    EXPECT_EQ(run.err,
              "Error opening device, win32 error code: " + code + "\n" + c.hint +
                  (c.error == 2 ? "Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3\n" : ""));
    sim::Reset();
  }
}

// Each line that carries a number has the hint right after it, whatever
// follows.
TEST_F(ErrorMeaningLines, EveryLineWithANumberHasTheHintAfterIt) {
  const std::string hint32 = "  (error 32: the node is open in another program)\n";
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--seek-error", "c2h_0=1167"},
       {"c2h_0", "read", "0"},
       "Error setting file pointer, win32 error code: 1167\n"
       "  (error 1167: the device is not connected)\n"},
      {{"--reads", "c2h_0=e32"},
       {"c2h_0", "read", "0"},
       "ReadFile from device " + NodePath("c2h_0") + " failed with Win32 error code: 32\n" +
           hint32 + "Warning: underflow -- received 0 of 4 bytes.\n"},
      {{"--writes", "h2c_0=e32"},
       {"h2c_0", "write", "0", "1"},
       "WriteFile to device " + NodePath("h2c_0") + " failed with Win32 error code: 32\n" + hint32 +
           "Warning: short write 0 of 1 bytes\n"},
      // A processor no mask holds: the system's refusal of a parameter.
      {{},
       {"c2h_0", "read", "0", "-P", "64"},
       "SetProcessAffinityMask(64) failed: GLE=87\n"
       "  (error 87: a parameter was refused)\n"},
      // Not enough memory is no number users meet: no hint.
      {{"--alloc-limit", "2"},
       {"c2h_0", "read", "0", "-l", "8"},
       "Error allocating 8 bytes of memory, error code: 8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ToolRun run = RunSim(c.card, c.args);
    EXPECT_EQ(run.err, c.err);
    sim::Reset();
  }
}

// The data file of -f: the system's reason, in the same words on every
// system, after the line naming the file.
TEST_F(ErrorMeaningLines, AFileThatCannotBeOpenedSaysWhy) {
  const std::string dir = TestDir();
  const std::string missing_folder = dir + "/no folder/data.bin";
  const std::string missing_file = dir + "/none.bin";
  const std::string through_a_file = dir + "/plain.bin/data.bin";
  WriteBytes(dir + "/plain.bin", "x");
  const struct {
    std::vector<std::string> args;
    std::string file;
    const char* hint;
  } cases[] = {
      {{"h2c_0", "write", "0", "-f", missing_folder},
       missing_folder,
       "  (error 3: the folder does not exist)\n"},
      {{"h2c_0", "write", "0", "-f", missing_file},
       missing_file,
       "  (error 2: the file or node does not exist)\n"},
      {{"c2h_0", "read", "0", "-f", missing_folder},
       missing_folder,
       "  (error 3: the folder does not exist)\n"},
      // A file where a folder should be: Windows says the path does not exist.
      {{"c2h_0", "read", "0", "-f", through_a_file},
       through_a_file,
       "  (error 3: the folder does not exist)\n"},
      // A folder cannot take the data, nor give it (POSIX opens one for
      // reading, Windows does not).
      {{"c2h_0", "read", "0", "-f", dir}, dir, "  (error 5: access denied)\n"},
      {{"h2c_0", "write", "0", "-f", dir}, dir, "  (error 5: access denied)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ToolRun run = RunSim({}, c.args);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, kDevicesFound);
    EXPECT_EQ(run.err, "Could not open file <" + c.file + ">\n" + c.hint);
    sim::Reset();
  }
}

TEST_F(ErrorMeaningLines, AFileTheUserMayNotReadIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string file = TestDir() + "/secret.bin";
  WriteBytes(file, "1234");
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  ToolRun run = RunSim({}, {"h2c_0", "write", "0", "-f", file});
  EXPECT_EQ(run.err, "Could not open file <" + file + ">\n  (error 5: access denied)\n");
}

}  // namespace
