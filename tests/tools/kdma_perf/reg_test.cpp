// kdma_perf reg on the simulated card: a poll on a word the card sets at a
// moment of its clock, timed on that clock; one request of exactly the
// word's width per word; what is refused before the card is touched (the
// command line, the map's errors with their lines); writes of a field; a
// dump compared with a saved one; failed and short requests; the JSON
// document and the log; Ctrl-C during a poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_reports.h"
#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class Reg : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

// A small map: a read-only version, a control word with a named field, a
// status word, a write-1-to-clear interrupt word, a write-only doorbell
// and a 2-byte scratch word.
const char kMap[] = R"({
  "registers": [
    {"name": "VERSION", "offset": "0x0", "access": "ro", "reset": "0x00010002",
     "fields": [{"name": "minor", "bits": "15:0"}, {"name": "major", "bits": "31:16"}]},
    {"name": "CONTROL", "offset": 4,
     "fields": [{"name": "enable", "bits": "0"},
                {"name": "mode", "bits": "5:4", "values": {"slow": 0, "fast": 1}}]},
    {"name": "STATUS", "offset": "0x10", "access": "ro",
     "fields": [{"name": "ready", "bits": 0}, {"name": "count", "bits": "15:8"}]},
    {"name": "IRQ", "offset": "0x14", "access": "w1c", "fields": [{"name": "done", "bits": 0}]},
    {"name": "DOORBELL", "offset": "0x18", "access": "wo"},
    {"name": "SCRATCH", "offset": "0x20", "width": 2}
  ]
}
)";

std::string MapFile(const std::string& text = kMap) {
  const std::string path = TestDir() + "/map.json";
  WriteBytes(path, text);
  return path;
}

std::vector<sim::Call> Requests(void) {
  std::vector<sim::Call> requests;
  for (const sim::Call& call : sim::Calls())
    if (call.name == "ReadFile" || call.name == "WriteFile") requests.push_back(call);
  return requests;
}

// The card sets bit 0 of the word at 0x10 at 300 us: polled every 100 us,
// the read at 300 us sees it; given 200 us, the poll gives up after the
// read at 200 us. Both on the card's clock, so the figures are exact.
TEST_F(Reg, APollEndsAtTheReadAfterTheCardSetsItsBitOrSaysTheLastValue) {
  const std::vector<std::string> card = {"--reg", "user=0x10:0x1@300"};
  const std::vector<std::string> poll = {"reg", "poll",    "user", "0x10",    "--mask",
                                         "1",   "--value", "1",    "--every", "100us"};
  ToolRun run = RunPerf(card, poll);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "0x00000010: 0x00000001 after 300 us (4 reads)\n");
  EXPECT_EQ(Requests().size(), 4u);

  std::vector<std::string> short_poll = poll;
  short_poll.insert(short_poll.end(), {"--timeout", "200us", "--json", "-"});
  run = RunPerf(card, short_poll);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: 0x00000010 stayed 0x00000000 (mask 0x00000001, want 0x00000001) for 200 us "
            "(3 reads)\n");
  Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["command"], "reg");
  EXPECT_EQ(doc["action"], "poll");
  EXPECT_EQ(doc["poll"]["matched"], false);
  EXPECT_EQ(doc["poll"]["reads"], 3);
  EXPECT_EQ(doc["poll"]["value"], 0);
  // Each request takes a tick of the card's clock beside the waits.
  EXPECT_GE(doc["poll"]["elapsed_us"].get<double>(), 200.0);
  EXPECT_LT(doc["poll"]["elapsed_us"].get<double>(), 200.001);
  EXPECT_EQ(doc["timed_out"], true);
  EXPECT_EQ(doc["status"], 1);
}

// Every width: one request of that width per word, at each word's
// address, and the words put together little-endian.
TEST_F(Reg, EachWordIsOneRequestOfItsWidth) {
  const struct {
    const char* width;
    uint64_t size;
    std::string out;
  } cases[] = {
      {"1", 1, "0x00000010: 0xef\n0x00000011: 0xcd\n0x00000012: 0xab\n"},
      {"2", 2, "0x00000010: 0xcdef\n0x00000012: 0x89ab\n0x00000014: 0x4567\n"},
      {"4", 4, "0x00000010: 0x89abcdef\n0x00000014: 0x01234567\n0x00000018: 0x00000000\n"},
      {"8", 8,
       "0x00000010: 0x0123456789abcdef\n0x00000018: 0x0000000000000000\n"
       "0x00000020: 0x0000000000000000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string trace = TestDir() + "/trace" + c.width;
    ToolRun run = RunPerf({"--reg", "user=0x10:0x0123456789abcdef", "--trace", trace},
                          {"reg", "read", "user", "0x10", "--count", "3", "--width", c.width});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    std::vector<sim::Call> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); i++) {
      EXPECT_EQ(requests[i].name, "ReadFile");
      EXPECT_EQ(requests[i].size, c.size);
      EXPECT_EQ(requests[i].offset, (int64_t)(0x10 + i * c.size));
    }
    const std::string size = std::to_string(c.size);
    EXPECT_EQ(CountLinesWith(ReadBytes(trace), "ReadFile user size=" + size + " at="), 3u);
    EXPECT_EQ(CountLinesWith(ReadBytes(trace), "ReadFile user size=" + size +
                                                   " at=16 bytes=" + size + " result=ok error=0"),
              1u);
  }
}

// A write is one request of the width; the word the card sets reads as
// its value while what was written lands in the node.
TEST_F(Reg, AWriteLandsInTheNodeWhileTheCardsWordReadsItsValue) {
  ToolRun run =
      RunPerf({"--reg", "user=0x10:0xab"}, {"reg", "write", "user", "0x10", "0x55", "--readback"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0x00000010 <- 0x00000055\n0x00000010: 0x000000ab\n");
  std::vector<uint8_t> held = sim::NodeContents(0, "user");
  EXPECT_EQ(held[0x10], 0x55);
  run = RunPerf({}, {"reg", "write", "control", "0x22", "0xbeef", "--width", "2"});
  EXPECT_EQ(run.out, "0x00000022 <- 0xbeef\n");
  std::vector<sim::Call> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name, "WriteFile");
  EXPECT_EQ(requests[0].size, 2u);
  held = sim::NodeContents(0, "control");
  EXPECT_EQ(held[0x22], 0xef);
  EXPECT_EQ(held[0x23], 0xbe);
  EXPECT_EQ(held[0x24], 0x00);
}

// What the command line and the map say is checked before the device is
// even looked for: status 2, one line, no driver call.
TEST_F(Reg, WhatCannotBeDoneIsRefusedBeforeTheCardIsTouched) {
  const std::string map = MapFile();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"read", "user", "0x11"},
       "address 0x00000011 is not aligned to the 4-byte width of its word"},
      {{"read", "user", "0x4", "--width", "8"},
       "address 0x00000004 is not aligned to the 8-byte width of its word"},
      {{"read", "user", "STATUSS", "--map", map}, "the map " + map + " has no register STATUSS"},
      {{"read", "user", "STATUS"},
       "ADDR STATUS is not a number (decimal, or 0x hex); a register's name needs --map FILE"},
      {{"read", "user", "STATUS", "--map", map, "--width", "2"},
       "--width 2: register STATUS is 4 bytes wide"},
      {{"write", "user", "STATUS", "1", "--map", map}, "register STATUS is read-only"},
      {{"write", "user", "STATUS.ready=1", "--map", map}, "register STATUS is read-only"},
      {{"write", "user", "IRQ.done=1", "--map", map},
       "register IRQ is write-1-to-clear: writing back what was read would clear every bit set; "
       "write the word with the bits to clear"},
      {{"write", "user", "DOORBELL.x=1", "--map", map}, "register DOORBELL has no field x"},
      {{"write", "user", "CONTROL.mode=turbo", "--map", map},
       "CONTROL.mode=turbo: the value is none of its names, nor a number from 0 to 0x3"},
      {{"write", "user", "SCRATCH", "0x10000", "--map", map},
       "VALUE 0x10000 is not a number that fits 2 bytes"},
      {{"write", "user", "0x10"}, "write needs its VALUE, or REG.FIELD=VALUE"},
      {{"poll", "user", "0x10"}, "poll needs --value V (and --mask M), or REG.FIELD=VALUE"},
      {{"poll", "user", "0x10", "--mask", "1", "--value", "2"},
       "--mask 1 and --value 2 must fit 4 bytes, the value within the mask"},
      {{"poll", "user", "DOORBELL", "--value", "1", "--map", map},
       "register DOORBELL is write-only: it cannot be polled"},
      {{"dump", "user", "--map", TestDir() + "/none.json"},
       "cannot read the map " + TestDir() +
           "/none.json: error 2 (the file or node does not exist)"},
      {{"dump", "user", "--map", map, "--compare", map},
       "the saved dump " + map + " is not one: expected the --json document of a reg dump"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"reg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[1] + " " + args[3]);
    ToolRun run = RunPerf({}, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.err + "\n");
    EXPECT_TRUE(sim::Calls().empty());
  }
}

// A map that is wrong names its line and what is wrong there: a syntax
// error at the parser's position, a register's or a field's error at the
// line of its name.
TEST_F(Reg, AWrongMapNamesItsLine) {
  const struct {
    const char* map;
    std::string err;
  } cases[] = {
      {"{\n  \"registers\": [\n    {\"name\": \"A\", \"offset\": 0},\n    {\"name\": \"B\" "
       "\"offset\": 4}\n  ]\n}\n",
       ", line 4: not valid JSON: syntax error while parsing object - unexpected string literal; "
       "expected '}'"},
      {"{\"registers\": [\n  {\"name\": \"A\", \"offset\": 0},\n\n  {\"name\": \"B\",\n   "
       "\"offset\": 6}\n]}\n",
       ", line 4, register 2 (B): offset 0x6 is not aligned to its width of 4 bytes"},
      {"{\"registers\": [\n  {\"name\": \"A\", \"ofset\": 0}\n]}\n",
       ", line 2, register 1 (A): unknown key \"ofset\" (known: name, offset, width, access, "
       "reset, description, fields)"},
      {"{\"registers\": [\n  {\"name\": \"A\", \"offset\": 0},\n  {\"name\": \"A\", \"offset\": "
       "4}\n]}\n",
       ", line 3, register 2 (A): a second register of that name"},
      {"{\"registers\": [\n  {\"name\": \"A\", \"offset\": 0, \"width\": 8},\n  {\"name\": "
       "\"B\", \"offset\": 4}\n]}\n",
       ", line 3, register 2 (B): its bytes overlap those of register A"},
      {"{\"registers\": [\n  {\"name\": \"A\", \"offset\": 0, \"fields\": [\n    {\"name\": "
       "\"x\", \"bits\": \"7:4\"},\n    {\"name\": \"y\", \"bits\": \"4\"}]}\n]}\n",
       ", line 4, register 1 (A), field 2 (y): its bits overlap those of field x"},
      {"{\"registers\": [\n  {\"name\": \"A\", \"offset\": 0, \"width\": 2, \"fields\": [\n    "
       "{\"name\": \"x\", \"bits\": \"16\"}]}\n]}\n",
       ", line 3, register 1 (A), field 1 (x): bits 16:16 are past the register's 16 bits"},
      {"{\"registers\": [\n  {\"name\": \"A\", \"offset\": 0, \"fields\": [\n    {\"name\": "
       "\"m\", \"bits\": \"1:0\", \"values\": {\"big\": 4}}]}\n]}\n",
       ", line 3, register 1 (A), field 1 (m): the value big must be a number from 0 to 0x3"},
      {"{\"registers\": [{\"offset\": 0}]}",
       ", register 1: \"name\" must be a name of letters, "
       "digits and _"},
      {"[]", ": expected an object with a list \"registers\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const std::string map = MapFile(c.map);
    ToolRun run = RunPerf({}, {"reg", "dump", "user", "--map", map});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "Error: map " + map + c.err + "\n");
    EXPECT_TRUE(sim::Calls().empty());
  }
}

// With a map, names stand for addresses, every line shows the register
// and its fields, and a field is written by a read, a change and a write.
TEST_F(Reg, AMapNamesTheWordsAndAFieldIsChangedInItsWord) {
  const std::string map = MapFile();
  const std::vector<std::string> card = {"--reg", "user=0x10:0x3401", "--memory-dir", TestDir()};
  ToolRun run = RunPerf(card, {"reg", "write", "user", "CONTROL", "0xff00", "--map", map});
  EXPECT_EQ(run.out, "0x00000004 <- 0x0000ff00  CONTROL  enable=0 mode=slow\n");
  run = RunPerf(card, {"reg", "write", "user", "CONTROL.mode=fast", "--map", map, "--readback"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "0x00000004 <- 0x0000ff10  CONTROL  enable=0 mode=fast\n"
            "0x00000004: 0x0000ff10  CONTROL  enable=0 mode=fast\n");
  std::vector<sim::Call> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].name, "ReadFile");
  EXPECT_EQ(requests[1].name, "WriteFile");
  run = RunPerf(card, {"reg", "read", "user", "0x0", "--count", "5", "--map", map});
  EXPECT_EQ(run.out,
            "0x00000000: 0x00000000  VERSION  minor=0x0 major=0x0\n"
            "0x00000004: 0x0000ff10  CONTROL  enable=0 mode=fast\n"
            "0x00000008: 0x00000000\n"
            "0x0000000c: 0x00000000\n"
            "0x00000010: 0x00003401  STATUS  ready=1 count=0x34\n");
  run = RunPerf(card, {"reg", "poll", "user", "STATUS.ready=1", "--map", map});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0x00000010: 0x00003401 after 0 us (1 read)  STATUS  ready=1 count=0x34\n");
}

// A saved dump and one after a write: the comparison lists the register
// the write changed and no other.
TEST_F(Reg, ADumpComparedWithASavedOneListsWhatAWriteChanged) {
  const std::string map = MapFile(), saved = TestDir() + "/before.json";
  const std::vector<std::string> card = {"--reg", "user=0x0:0x00010002", "--memory-dir", TestDir()};
  ToolRun run = RunPerf(card, {"reg", "dump", "user", "--map", map, "--json", saved});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string dump =
      "0x00000000: 0x00010002  VERSION  minor=0x2 major=0x1\n"
      "0x00000004: 0x00000000  CONTROL  enable=0 mode=slow\n"
      "0x00000010: 0x00000000  STATUS  ready=0 count=0x0\n"
      "0x00000014: 0x00000000  IRQ  done=0\n"
      "0x00000018: write-only  DOORBELL\n"
      "0x00000020: 0x0000  SCRATCH\n";
  EXPECT_EQ(run.out, dump);
  // The write-only register is not read.
  EXPECT_EQ(Requests().size(), 5u);
  run = RunPerf(card, {"reg", "write", "user", "CONTROL.enable=1", "--map", map});
  EXPECT_EQ(run.status, 0) << run.err;
  run = RunPerf(card, {"reg", "dump", "user", "--map", map, "--compare", saved, "--json", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["changed"],
            Json::parse(R"([{"name": "CONTROL", "address": 4, "saved": 0, "value": 1}])"));
  EXPECT_EQ(doc["registers"][1]["fields"], Json({{"enable", 1}, {"mode", 0}}));
  EXPECT_EQ(doc["registers"][4]["value"], nullptr);
  run = RunPerf(card, {"reg", "dump", "user", "--map", map, "--compare", saved});
  EXPECT_EQ(run.out,
            "0x00000000: 0x00010002  VERSION  minor=0x2 major=0x1\n"
            "0x00000004: 0x00000001  CONTROL  enable=1 mode=slow\n"
            "0x00000010: 0x00000000  STATUS  ready=0 count=0x0\n"
            "0x00000014: 0x00000000  IRQ  done=0\n"
            "0x00000018: write-only  DOORBELL\n"
            "0x00000020: 0x0000  SCRATCH\n"
            "changed since " +
                saved +
                ": 1 of 6 registers\n"
                "  0x00000004  CONTROL  0x00000000 -> 0x00000001  enable 0 -> 1\n");
}

// A request that fails, ends short or hangs past --timeout: the word's
// one request, never a second for the rest, and status 1.
TEST_F(Reg, AFailedShortOrHungRequestFailsTheCommand) {
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--reads", "user=e31"},
       {"read", "user", "0x10"},
       "Error: the read of 0x00000010 failed with error 31 (the device failed the request)\n"},
      {{"--reads", "user=2"},
       {"read", "user", "0x10"},
       "Error: the read of 0x00000010 ended short after 2 of 4 bytes\n"},
      {{"--writes", "user=1"},
       {"write", "user", "0x10", "7", "--width", "2"},
       "Error: the write of 0x00000010 ended short after 1 of 2 bytes\n"},
      {{"--seek-error", "user=87"},
       {"poll", "user", "0x10", "--value", "0"},
       "Error: positioning user at 0x00000010 failed with error 87 (a parameter was refused)\n"},
      {{"--reads", "user=hang"},
       {"read", "user", "0x10", "--timeout", "50ms"},
       "Error: ReadFile from device " + NodePath("user") +
           " did not complete within 50 ms\n"
           "Error: the read of 0x00000010 ran over the 50 ms limit and was cancelled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"reg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_LE(Requests().size(), 1u);
  }
  // In a dump, the word that failed is told at its own width.
  ToolRun run = RunPerf({"--reads", "user=4,4,4,4,1"}, {"reg", "dump", "user", "--map", MapFile()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5);
  EXPECT_EQ(run.err, "Error: the read of 0x00000020 ended short after 1 of 2 bytes\n");
  EXPECT_EQ(Requests().size(), 5u);
}

// The log has the run's start and end, as every command's, and a line for
// a request that failed.
TEST_F(Reg, TheLogHasTheStartAndTheEnd) {
  const std::string log = TestDir() + "/reg.log";
  ToolRun run = RunPerf({"--reg", "user=0x10:0x1@300"},
                        {"reg", "poll", "user", "0x10", "--value", "1", "--log", log});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Json> start = LogLinesOf(log, "start"), end = LogLinesOf(log, "end");
  ASSERT_EQ(start.size(), 1u);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(start[0]["command"], "reg");
  EXPECT_EQ(start[0]["settings"]["mask"], 0xffffffffu);
  EXPECT_EQ(end[0]["status"], 0);
  EXPECT_EQ(end[0]["summary"]["poll"]["reads"], 4);
  EXPECT_TRUE(LogLinesOf(log, "failure").empty());
  // A request that fails has its line.
  run = RunPerf({"--reads", "user=e31"}, {"reg", "read", "user", "0x10", "--log", log});
  EXPECT_EQ(run.status, 1);
  std::vector<Json> failures = LogLinesOf(log, "failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["address"], 0x10);
  EXPECT_EQ(failures[0]["message"],
            "the read of 0x00000010 failed with error 31 (the device failed the request)");
  EXPECT_EQ(LogLinesOf(log, "end").back()["status"], 1);
}

// Ctrl-C during a poll on the system's clock: status 1, the last value.
TEST_F(Reg, CtrlCEndsAPollWithItsLastValue) {
  const std::string trace = TestDir() + "/trace", json = TestDir() + "/poll.json";
  Child child =
      StartPerfChild({"--trace", trace}, {"reg", "poll", "user", "0x10", "--value", "1",
                                          "--timeout", "0", "--every", "10ms", "--json", json});
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "ReadFile user", 3), SIGINT));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err.rfind("Interrupted: 0x00000010 was 0x00000000 (mask 0xffffffff, want "
                            "0x00000001) after ",
                            0),
            0u)
      << child.err;
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["poll"]["matched"], false);
  EXPECT_EQ(doc["status"], 1);
}

// Ctrl-C while a dump's read hangs in the driver: the request is
// cancelled, the words read so far stay shown, and the run says where it
// stopped, status 1.
TEST_F(Reg, CtrlCEndsADumpAtTheWordInTheDriver) {
  const std::string map = MapFile(), json = TestDir() + "/dump.json";
  Child child = StartPerfChild({"--reads", "user=4,hang"},
                               {"reg", "dump", "user", "--map", map, "--json", json});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds("VERSION"), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, "0x00000000: 0x00000000  VERSION  minor=0x0 major=0x0\n");
  EXPECT_EQ(child.err, "Interrupted at 0x00000004\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["failure"], nullptr);
  EXPECT_EQ(doc["registers"].size(), 1u);
}

TEST_F(Reg, TheCardsRegOptionIsCheckedAsTheOthersAre) {
  for (const char* bad : {"c2h_0=0x10:1", "user=0x10", "user=0x10:x", "user=0x10:1@-1",
                          "user=0x10:1@2e9", "nope=0:1"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(sim::SetUpFromOptions({"--reg", bad}, &error));
    EXPECT_EQ(error, std::string("kdma_sim: bad card option --reg ") + bad +
                         ": expected NODE=OFFSET:VALUE[@US] on a memory node, a value of up to 64 "
                         "bits and microseconds from 0 to 1000000000");
  }
}

}  // namespace
