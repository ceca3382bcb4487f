// kdma_perf reg as built, on the Linux backend: a card of files, where a
// write lands in the node file and a poll waits on the system's clock, and
// a node that is the real /dev/zero.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/file_card.h"
#include "support/perf_run.h"
#include "support/tool_run.h"
#include "testkit/files.h"

namespace {

using Json = nlohmann::json;

const char kMap[] = R"({"registers": [
  {"name": "CONTROL", "offset": 4, "fields": [{"name": "enable", "bits": "0"}]},
  {"name": "STATUS", "offset": "0x10", "access": "ro", "fields": [{"name": "ready", "bits": 0}]}
]}
)";

TEST(LinuxReg, WordsOfAFileCardAreWrittenReadPolledAndDumped) {
  FileCard card(TestDir());
  const std::string map = TestDir() + "/map.json", saved = TestDir() + "/before.json";
  WriteBytes(map, kMap);
  ToolRun run = RunProgram(
      KdmaPerfPath(), {"reg", "write", "user", "0x10", "0x0201", "--width", "2", "--readback"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0x00000010 <- 0x0201\n0x00000010: 0x0201\n");
  const std::string user = ReadBytes(TestDir() + "/card0_user");
  EXPECT_EQ(user.substr(0x10, 3), std::string("\x01\x02\x00", 3));
  run = RunProgram(KdmaPerfPath(), {"reg", "read", "user", "0x10", "--count", "2"});
  EXPECT_EQ(run.out, "0x00000010: 0x00000201\n0x00000014: 0x00000000\n");
  run = RunProgram(KdmaPerfPath(), {"reg", "poll", "user", "STATUS.ready=1", "--map", map});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("0x00000010: 0x00000201 after ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" us (1 read)  STATUS  ready=1\n"), std::string::npos) << run.out;
  // The system's clock: the waits are real, and the poll gives up after
  // its time.
  run = RunProgram(KdmaPerfPath(), {"reg", "poll", "user", "0x10", "--mask", "0x4", "--value",
                                    "0x4", "--timeout", "300ms", "--every", "50ms"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: 0x00000010 stayed 0x00000201 (mask 0x00000004, want "
                          "0x00000004) for 300 ms (",
                          0),
            0u)
      << run.err;

  run = RunProgram(KdmaPerfPath(), {"reg", "dump", "user", "--map", map, "--json", saved});
  EXPECT_EQ(run.status, 0) << run.err;
  run = RunProgram(KdmaPerfPath(), {"reg", "write", "user", "CONTROL.enable=1", "--map", map});
  EXPECT_EQ(run.out, "0x00000004 <- 0x00000001  CONTROL  enable=1\n");
  run = RunProgram(KdmaPerfPath(), {"reg", "dump", "user", "--map", map, "--compare", saved});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "0x00000004: 0x00000001  CONTROL  enable=1\n"
            "0x00000010: 0x00000201  STATUS  ready=1\n"
            "changed since " +
                saved +
                ": 1 of 2 registers\n"
                "  0x00000004  CONTROL  0x00000000 -> 0x00000001  enable 0 -> 1\n");
}

TEST(LinuxReg, AnUnalignedAddressOrAnUnknownNameIsRefused) {
  FileCard card(TestDir());
  const std::string map = TestDir() + "/map.json";
  WriteBytes(map, kMap);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"reg", "write", "user", "0x12", "1"},
       "Error: address 0x00000012 is not aligned to the 4-byte width of its word\n"},
      {{"reg", "poll", "user", "STATUS.done=1", "--map", map},
       "Error: register STATUS has no field done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ToolRun run = RunProgram(KdmaPerfPath(), c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(ReadBytes(TestDir() + "/card0_user"), std::string(1 << 20, '\0'));
}

TEST(LinuxReg, TheRealDevZeroReadsZeroWordsOfEveryWidth) {
  FileCard card(TestDir());
  const std::string node = TestDir() + "/card0_user";
  ASSERT_EQ(unlink(node.c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", node.c_str()), 0);
  for (const char* width : {"1", "2", "4", "8"}) {
    SCOPED_TRACE(width);
    ToolRun run = RunProgram(KdmaPerfPath(),
                             {"reg", "read", "user", "0x40", "--width", width, "--json", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    Json doc = Json::parse(run.out);
    ASSERT_EQ(doc["registers"].size(), 1u);
    EXPECT_EQ(doc["registers"][0]["address"], 0x40);
    EXPECT_EQ(doc["registers"][0]["width"], std::stoi(width));
    EXPECT_EQ(doc["registers"][0]["value"], 0);
    EXPECT_EQ(doc["device"], TestDir() + "/card0");
    EXPECT_EQ(doc["card"], nullptr);
  }
  ToolRun run = RunProgram(KdmaPerfPath(), {"reg", "read", "user", "0x40", "--width", "8"});
  EXPECT_EQ(run.out, "0x00000040: 0x0000000000000000\n");
}

}  // namespace
