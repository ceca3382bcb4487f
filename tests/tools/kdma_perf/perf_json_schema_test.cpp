// One schema for every kdma_perf command's JSON: the same fields first, in
// the same words (device the interface path, settings.device the index,
// when and where it ran, its command line, the simulated card's options),
// the same latency keys, status last and equal to the process's exit
// status however the run ended, and every string valid UTF-8 whatever
// bytes the command line held.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/file_card.h"
#include "support/perf_run.h"
#include "support/transcript.h"
#include "testkit/files.h"

namespace {

using OrderedJson = nlohmann::ordered_json;

// Runs the sweep, run, memtest, loopback and doctor commands with --json and checks the fields
// their documents have in common. Tables of cases pair the simulated card's options with the
// tool's arguments; a loop adds the result path, runs the case and parses the file. Some cases run
// in a child process, whose exit status is compared with the one in the document, and which can be
// interrupted or given an output that refuses data. Simulator state is reset after each test, and
// between the commands of the first one.
class PerfJsonSchema : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};
// Joins the two channels so that what is written to h2c_0 comes back on c2h_0, as the loopback
// command needs.
const std::vector<std::string> kLoop = {"--loopback", "h2c_0=c2h_0"};
// In document order, which Keys preserves. The 99.9th percentile is spelled p999, without the dot
// that the printed lines have.
const std::vector<std::string> kLatencyKeys = {"min", "p50", "p90", "p99", "p999", "max", "mean"};

// Relies on ordered_json keeping the order of the file; the plain json type would return the keys
// sorted by name.
std::vector<std::string> Keys(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (auto field = object.begin(); field != object.end(); ++field) keys.push_back(field.key());
  return keys;
}

// The first list is taken by value, so appending changes a copy and shared lists such as kLink
// stay as they are.
std::vector<std::string> Joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Fields run from year to second at fixed width, so comparing two such texts as strings compares
// the times. The result has 20 characters, well within the buffer.
std::string UtcNow(void) {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string HostName(void) {
  // Starts out empty, so a failed call gives an empty name rather than stray bytes.
  char name[256] = "";
  gethostname(name, sizeof name);
  return name;
}

// Every key anywhere in the document.
void AllKeys(const OrderedJson& value, std::vector<std::string>* keys) {
  if (value.is_object())
    for (auto field = value.begin(); field != value.end(); ++field) {
      // A key is noted before its value is entered, and repeats are kept, since the caller counts
      // them.
      keys->push_back(field.key());
      AllKeys(*field, keys);
    }
  // Array items have no keys of their own but may be objects that do. Any other value ends the
  // recursion.
  if (value.is_array())
    for (const OrderedJson& item : value) AllKeys(item, keys);
}

struct CommandCase {
  const char* name;
  // Options for the simulator, kept apart from the tool's arguments because the document must show
  // them apart, as card and command_line.
  std::vector<std::string> card;
  std::vector<std::string> args;
  const char* latency;  // the path of a latency object, or null
};

const CommandCase kCommands[] = {
    {"sweep",
     kLink,
     {"sweep", "c2h_0", "--max", "128", "--transfers", "2"},
     "/results/0/latency_us"},
    {"run", kLink, {"run", "h2c_0", "--transfers", "2"}, "/results/0/latency_us"},
    {"run on two nodes",
     kLink,
     {"run", "c2h_0,h2c_0", "--transfers", "2"},
     "/aggregate/total/latency_us"},
    {"memtest", {}, {"memtest", "user", "--size", "4096"}, nullptr},
    {"loopback", kLoop, {"loopback", "h2c_0:c2h_0", "--count", "4"}, "/latency_us"},
    {"doctor", kLink, {"doctor", "--quick"}, nullptr},
    {"reg", {}, {"reg", "read", "user", "0x10"}, nullptr},
};

TEST_F(PerfJsonSchema, EveryCommandsDocumentStartsWithTheSameFieldsAndEndsWithItsStatus) {
  // The order counts: these must be the first keys, in this sequence, whatever a command adds
  // after them.
  const std::vector<std::string> shared = {"tool",    "version", "command",      "device",
                                           "started", "host",    "command_line", "card"};
  const std::regex iso("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.name);
    const std::string json = TestDir() + "/doc.json";
    // Kept in a variable because the document must repeat exactly these words.
    std::vector<std::string> args = Joined(c.args, {"--device", "0", "--json", json});
    // The two readings enclose the run. All three times are in whole seconds, so a quick run may
    // give equal ones, which the comparisons below allow.
    const std::string before = UtcNow();
    ToolRun run = RunPerf(c.card, args);
    const std::string after = UtcNow();
    ASSERT_EQ(run.status, 0) << run.err;
    OrderedJson doc = OrderedJson::parse(ReadBytes(json));
    std::vector<std::string> keys = Keys(doc);
    // Fatal, because the next line would otherwise step past the end of a shorter list.
    ASSERT_GT(keys.size(), shared.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + shared.size()), shared);
    EXPECT_EQ(keys.back(), "status");
    EXPECT_EQ(doc["status"], run.status);
    EXPECT_EQ(doc["tool"], "kdma_perf");
    EXPECT_EQ(doc["command"], c.args[0]);
    EXPECT_EQ(doc["device"], DevicePath());
    // The index given with --device goes under settings, while the top-level device is the path it
    // led to.
    EXPECT_EQ(doc["settings"]["device"], 0);
    const std::string started = doc["started"];
    EXPECT_TRUE(std::regex_match(started, iso)) << started;
    EXPECT_LE(before, started);
    EXPECT_LE(started, after);
    EXPECT_EQ(doc["host"], HostName());
    // The program is given by its bare name, and the simulator's options are not part of the line.
    EXPECT_EQ(doc["command_line"], OrderedJson(Joined({"kdma_perf"}, args)));
    // With no options, as for memtest, this is an empty array. A null card is kept for a run
    // without the simulator.
    EXPECT_EQ(doc["card"], OrderedJson(c.card));
    // The old names are gone everywhere, the latency keys the same.
    std::vector<std::string> all;
    AllKeys(doc, &all);
    // Looks at every depth, so an old name inside a nested result is found too.
    for (const char* old : {"interface_path", "p99.9"})
      EXPECT_EQ(std::count(all.begin(), all.end(), old), 0) << old;
    if (c.latency) {
      // The pointer walks into the document: "/results/0/latency_us" is the latency of the first
      // size swept.
      EXPECT_EQ(Keys(doc[OrderedJson::json_pointer(c.latency)]), kLatencyKeys);
    }
    // The next command brings a card with other options and must not meet this one's state.
    sim::Reset();
  }
}

TEST_F(PerfJsonSchema, ARealCardHasNoCardOptionsAndADeviceNotFoundIsNull) {
  FileCard card(TestDir());
  const std::string json = TestDir() + "/real.json";
  // Starts the tool's own program instead of going through the simulator, so there are no card
  // options to record.
  ToolRun run = RunProgram(KdmaPerfPath(), {"memtest", "user", "--size", "4096", "--json", json});
  ASSERT_EQ(run.status, 0) << run.err;
  OrderedJson doc = OrderedJson::parse(ReadBytes(json));
  // Must come before the null check: indexing a non-const document with an absent key inserts a
  // null, and the next line would then pass for a field that was not there.
  EXPECT_TRUE(doc.contains("card"));
  EXPECT_TRUE(doc["card"].is_null());
  EXPECT_TRUE(doc["device"].is_string());

  // A simulator with no devices. For doctor this is a finding, so it ends with 1 and not with the
  // 2 of a failed set-up, and it still records the option that caused it.
  run = RunPerf({"--devices", "0"}, {"doctor", "--json", json});
  EXPECT_EQ(run.status, 1) << run.err;
  doc = OrderedJson::parse(ReadBytes(json));
  EXPECT_TRUE(doc["device"].is_null());
  EXPECT_EQ(doc["card"], OrderedJson({"--devices", "0"}));
  EXPECT_EQ(doc["status"], 1);
}

// Names and paths in any encoding: the document holds them with each byte
// that is not UTF-8 replaced (U+FFFD), and the run ends as it would have
// (a node that is not there, a set-up failure).
TEST_F(PerfJsonSchema, BytesThatAreNotUtf8AreReplacedInEveryCommandsDocument) {
  // The byte 0xff occurs nowhere in UTF-8. It is a string of its own because in "us\xffer" the
  // escape would also swallow the e, a hexadecimal digit.
  const std::string bad = "\xff";
  // U+FFFD written out as its three UTF-8 bytes.
  const std::string replaced = "\xef\xbf\xbd";
  const struct {
    std::vector<std::string> card;
    std::vector<std::string> args;
    int status;
    const char* pointer;  // where the node name shows; null: none
    // The node name as the document must hold it: one replacement character for the one bad byte,
    // with the letters around it untouched.
    std::string shown;
  } cases[] = {
      {kLink, {"sweep", "c2h_" + bad}, 2, "/node", "c2h_" + replaced},
      {kLink, {"run", "c2h_" + bad}, 2, "/node", "c2h_" + replaced},
      {kLink, {"run", "c2h_0,c2h_" + bad}, 2, "/nodes/1", "c2h_" + replaced},
      {{}, {"memtest", "us" + bad + "er"}, 2, "/node", "us" + replaced + "er"},
      {kLoop, {"loopback", "h2c_0:c2h_" + bad}, 2, "/c2h", "c2h_" + replaced},
      // No node of its own: a result path that is not UTF-8.
      {kLink, {"doctor", "--quick"}, 0, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The path has the bad byte as well, so the recorded command line is put to the test even for
    // doctor, which names no node. The file itself is created under the raw byte.
    const std::string json = TestDir() + "/r" + bad + ".json";
    ToolRun run = RunPerfChild(c.card, Joined(c.args, {"--json", json}));
    EXPECT_EQ(run.status, c.status) << run.err;
    // The last argument turns exceptions off, so bad input gives a discarded value and the
    // assertion can print the file. The parser refuses invalid UTF-8, so getting through it is
    // itself part of the check.
    OrderedJson doc = OrderedJson::parse(ReadBytes(json), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << ReadBytes(json);
    EXPECT_EQ(doc["status"], c.status);
    // The result path was appended last, so it is the last word of the command line.
    EXPECT_EQ(doc["command_line"].back(), TestDir() + "/r" + replaced + ".json");
    if (c.pointer) {
      EXPECT_EQ(doc[OrderedJson::json_pointer(c.pointer)], c.shown);
      // The message that explains the failure repeats the name and needs the same replacement.
      EXPECT_NE(doc["error"].get<std::string>().find(c.shown), std::string::npos) << doc["error"];
    }
    // All cases use the same path. Removing the file keeps a case that writes nothing from being
    // judged by its predecessor's document.
    unlink(json.c_str());
  }
}

// How a test ends the child.
enum class Ending {
  // The run finishes without outside help, whether it passes, fails, or gives up at its own time
  // limit.
  kItself,
  kSignal,      // SIGINT once standard output holds `ready`
  kFullOutput,  // standard output is a device that takes no byte
};

// Covers the ways a run can end: passed (0), failed set-up (2), and 1 for failed or mismatching
// transfers, a time limit, a stuck request, an interrupt, or output that cannot be written.
TEST_F(PerfJsonSchema, TheStatusIsTheExitStatusHoweverTheRunEnds) {
  // In seconds, long enough that these runs end only through the signal.
  const std::string day = "86400";
  const struct {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> args;
    Ending ending;
    // Text that shows the run has got far enough to be interrupted, empty for the other endings.
    // "\n    2." is the start of the interval line past two seconds; "PASS h2c_3 " is a check that
    // doctor reports before it hangs on c2h_0.
    std::string ready;
    int status;
  } cases[] = {
      {"sweep passed",
       kLink,
       {"sweep", "c2h_0", "--max", "128", "--transfers", "2"},
       Ending::kItself,
       "",
       0},
      {"sweep failed transfer",
       Joined(kLink, {"--reads", "c2h_0=64,e5"}),
       {"sweep", "c2h_0", "--max", "64", "--transfers", "3", "--warmup", "0"},
       Ending::kItself,
       "",
       1},
      {"sweep set-up failure",
       {"--open-error", "c2h_0=5"},
       {"sweep", "c2h_0"},
       Ending::kItself,
       "",
       2},
      {"sweep stuck",
       Joined(kLink, {"--reads", "c2h_0=64,stuck"}),
       {"sweep", "c2h_0", "--max", "64", "--transfers", "5", "--warmup", "0", "--timeout", "200"},
       Ending::kItself,
       "",
       1},
      {"sweep output full",
       kLink,
       {"sweep", "c2h_0", "--max", "128", "--transfers", "2"},
       Ending::kFullOutput,
       "",
       1},
      {"run interrupted", kLink, {"run", "c2h_0", "--time", day}, Ending::kSignal, "\n    2.", 1},
      {"run on two nodes passed",
       kLink,
       {"run", "c2h_0,h2c_0", "--transfers", "2"},
       Ending::kItself,
       "",
       0},
      {"run on two nodes, time limit",
       Joined(kLink, {"--reads", "c2h_1=hang"}),
       {"run", "c2h_0,c2h_1", "--transfers", "2", "--timeout", "200"},
       Ending::kItself,
       "",
       1},
      {"memtest passed", {}, {"memtest", "user", "--size", "4096"}, Ending::kItself, "", 0},
      {"memtest mismatch",
       {"--corrupt", "user=0x10:0x5a"},
       {"memtest", "user", "--size", "4096"},
       Ending::kItself,
       "",
       1},
      {"memtest set-up failure",
       {"--open-error", "user=5"},
       {"memtest", "user"},
       Ending::kItself,
       "",
       2},
      {"memtest time limit",
       {"--reads", "user=hang"},
       {"memtest", "user", "--size", "4096", "--timeout", "200"},
       Ending::kItself,
       "",
       1},
      {"memtest interrupted",
       {"--reads", "user=hang"},
       {"memtest", "user", "--size", "4096"},
       Ending::kSignal,
       "memtest: ",
       1},
      {"memtest output full",
       {},
       {"memtest", "user", "--size", "4096"},
       Ending::kFullOutput,
       "",
       1},
      {"loopback passed",
       kLoop,
       {"loopback", "h2c_0:c2h_0", "--count", "4"},
       Ending::kItself,
       "",
       0},
      {"loopback mismatch",
       Joined(kLoop, {"--corrupt", "c2h_0=5:0"}),
       {"loopback", "h2c_0:c2h_0", "--count", "4"},
       Ending::kItself,
       "",
       1},
      {"loopback set-up failure",
       Joined(kLoop, {"--open-error", "h2c_0=5"}),
       {"loopback", "h2c_0:c2h_0"},
       Ending::kItself,
       "",
       2},
      {"loopback stuck",
       Joined(kLoop, {"--reads", "c2h_0=stuck"}),
       {"loopback", "h2c_0:c2h_0", "--count", "4", "--timeout", "200"},
       Ending::kItself,
       "",
       1},
      {"loopback interrupted",
       kLoop,
       {"loopback", "h2c_0:c2h_0", "--time", day},
       Ending::kSignal,
       "loopback: ",
       1},
      {"loopback output full",
       kLoop,
       {"loopback", "h2c_0:c2h_0", "--count", "4"},
       Ending::kFullOutput,
       "",
       1},
      {"doctor passed", kLink, {"doctor", "--quick"}, Ending::kItself, "", 0},
      {"doctor failed check",
       Joined(kLink, {"--reads", "c2h_1=hang"}),
       {"doctor", "--quick", "--timeout", "200"},
       Ending::kItself,
       "",
       1},
      {"doctor without a device", {"--devices", "0"}, {"doctor"}, Ending::kItself, "", 1},
      {"doctor interrupted",
       Joined(kLink, {"--reads", "c2h_0=hang"}),
       {"doctor", "--quick", "--timeout", "0"},
       Ending::kSignal,
       "PASS h2c_3 ",
       1},
      {"doctor output full", kLink, {"doctor", "--quick"}, Ending::kFullOutput, "", 1},
      // Another result file that cannot be written ends the run with 1,
      // and the JSON, written after it, says so.
      {"sweep csv unwritable",
       kLink,
       {"sweep", "c2h_0", "--max", "128", "--transfers", "2", "--csv", "/dev/full"},
       Ending::kItself,
       "",
       1},
      {"run plot unwritable",
       kLink,
       {"run", "c2h_0", "--transfers", "4", "--plot", "/dev/full"},
       Ending::kItself,
       "",
       1},
      {"memtest junit unwritable",
       {},
       {"memtest", "user", "--size", "4096", "--junit", "/dev/full"},
       Ending::kItself,
       "",
       1},
      {"loopback junit unwritable",
       kLoop,
       {"loopback", "h2c_0:c2h_0", "--count", "4", "--junit", "/dev/full"},
       Ending::kItself,
       "",
       1},
      {"doctor junit unwritable",
       kLink,
       {"doctor", "--quick", "--junit", "/dev/full"},
       Ending::kItself,
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable refers to the array element itself, so the difference of addresses is the
    // index of the case: the first writes 0.json, the second 1.json. No case can read another's
    // document.
    const std::string json = TestDir() + "/" + std::to_string(&c - cases) + ".json";
    std::vector<std::string> args = Joined(c.args, {"--json", json});
    // Matches no expected status, so a path that failed to set it would show.
    int status = -1;
    if (c.ending == Ending::kFullOutput) {
      // The shell takes the word after the script as $0, here the simulator, and the rest as "$@",
      // so arguments pass through without further quoting. Only standard output goes to /dev/full,
      // where writing fails as on a full disk. With exec the tool replaces the shell, and the
      // status is its own.
      std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" >/dev/full", KdmaSimPath()};
      words.insert(words.end(), c.card.begin(), c.card.end());
      // Divides the simulator's options from the command it is to run.
      words.insert(words.end(), {"--", "perf"});
      words.insert(words.end(), args.begin(), args.end());
      ToolRun run = RunProgram("/bin/sh", words);
      // Standard error is still captured and must name the failure, which shows that the status 1
      // came from the output and not from something else.
      EXPECT_NE(run.err.find("Error writing standard output"), std::string::npos) << run.err;
      status = run.status;
    } else if (c.ending == Ending::kSignal) {
      Child child = StartPerfChild(c.card, args);
      // Fatal, since without a child that was interrupted and ended there is no status to compare.
      ASSERT_TRUE(InterruptWhen(&child, OutputHolds(c.ready), SIGINT, kRequestSettleMs));
      status = child.status;
    } else {
      // A child even for plain endings: in the stuck cases the process is ended while a request is
      // still in the driver, which would take the test program with it.
      status = RunPerfChild(c.card, args).status;
    }
    EXPECT_EQ(status, c.status);
    // A document cut off halfway would be discarded here, so this also requires that it was
    // written to the end.
    OrderedJson doc = OrderedJson::parse(ReadBytes(json), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << ReadBytes(json);
    // Compared with the status the process really returned, not with the table, so the two are
    // held to agree even where the expected value is wrong.
    EXPECT_EQ(doc["status"], status);
  }
}

}  // namespace
