// kdma_perf --log: a JSON object a line, each whole however the run ends.
// Killed (SIGKILL), the log holds the start and every interval up to the
// kill, each line parsed on its own; interrupted, it ends with the `end`
// object; and every command's log runs from `start` to `end`, whose status
// is the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class RunLog : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

const std::vector<std::string> kLink = {"--rate", "1000", "--latency-us", "4"};

// Every line of the log, each parsed alone; the test fails on a line that
// does not parse or that does not end in a line end.
std::vector<Json> LogLines(const std::string& path) {
  const std::string text = ReadBytes(path);
  std::vector<Json> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a line without its end: " << text.substr(start);
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    Json parsed = Json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    lines.push_back(parsed);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> TypesOf(const std::vector<Json>& lines) {
  std::vector<std::string> types;
  for (const Json& line : lines) types.push_back(line.value("type", std::string("?")));
  return types;
}

size_t CountOf(const std::vector<std::string>& types, const std::string& type) {
  size_t count = 0;
  for (const std::string& t : types) count += t == type;
  return count;
}

// What a named pipe's writers send until the last of them has gone (or
// the bound has passed): its end is opened without waiting, so a writer's
// open that waits for a reader goes on.
std::string ReadPipeToItsEnd(const std::string& pipe) {
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(reader, 0) << pipe;
  std::string got;
  while (reader >= 0) {
    pollfd wait = {reader, POLLIN, 0};
    if (poll(&wait, 1, kChildBoundMs) <= 0) break;
    char bytes[4096];
    ssize_t n = read(reader, bytes, sizeof bytes);
    if (n == 0) break;
    if (n > 0) got.append(bytes, (size_t)n);
  }
  if (reader >= 0) close(reader);
  return got;
}

TEST_F(RunLog, AKilledRunLeavesEveryLineWholeUpToItsLastInterval) {
  const std::string log = TestDir() + "/run.log";
  for (bool fsync : {false, true}) {
    std::vector<std::string> args = {"run",        "c2h_0", "--time", "1000",
                                     "--interval", "10ms",  "--log",  log};
    if (fsync) args.push_back("--fsync");
    Child child = StartPerfChild(kLink, args);
    ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(log, "\"type\":\"interval\"", 5), SIGKILL));
    EXPECT_EQ(child.status, 128 + SIGKILL);
    std::vector<Json> lines = LogLines(log);
    std::vector<std::string> types = TypesOf(lines);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(types.front(), "start");
    EXPECT_EQ(CountOf(types, "end"), 0u);
    EXPECT_GE(CountOf(types, "interval"), 5u);
    // The intervals in order, each one's totals past the one before.
    uint64_t transfers = 0;
    for (const Json& line : lines) {
      if (line["type"] != "interval") continue;
      EXPECT_EQ(line["node"], "c2h_0");
      EXPECT_GT(line["total_transfers"].get<uint64_t>(), transfers);
      transfers = line["total_transfers"];
    }
    remove(log.c_str());
  }
}

TEST_F(RunLog, AnInterruptedRunEndsItsLogWithTheEndAndTheStatus) {
  const std::string log = TestDir() + "/run.log";
  Child child = StartPerfChild(
      kLink, {"run", "c2h_0", "--time", "1000", "--interval", "10ms", "--log", log, "--quiet"});
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(log, "\"type\":\"interval\"", 3), SIGINT));
  EXPECT_EQ(child.status, 1);
  std::vector<Json> lines = LogLines(log);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front()["type"], "start");
  const Json& end = lines.back();
  EXPECT_EQ(end["type"], "end");
  EXPECT_EQ(end["status"], 1);
  EXPECT_EQ(end["ending"], "interrupted");
  // The intervals add up to the summary: the last one (partial, when
  // transfers followed the one before) holds its transfers.
  const Json& last = lines[lines.size() - 2];
  EXPECT_EQ(last["type"], "interval");
  EXPECT_EQ(end["summary"]["results"][0]["transfers"], last["total_transfers"]);
}

TEST_F(RunLog, EveryCommandLogsFromStartToEndWithItsStatus) {
  const std::string jobs_json = TestDir() + "/jobs.json";
  const struct {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> between;  // the types each line between has, each at least once
  } cases[] = {
      {"run", kLink, {"run", "c2h_0", "--time", "0.3", "--interval", "0.1"}, 0, {"interval"}},
      {"run with failures",
       {"--rate", "1000", "--reads", "c2h_0=64,e31"},
       {"run", "c2h_0", "--transfers", "4", "--warmup", "0", "--size", "4k"},
       1,
       {"failure", "interval"}},
      {"sweep",
       kLink,
       {"sweep", "c2h_0", "--min", "4k", "--max", "16k", "--time", "0.01"},
       0,
       {"size"}},
      {"run of two nodes",
       kLink,
       {"run", "c2h_0,h2c_0", "--time", "0.2", "--interval", "0.1", "--json", jobs_json},
       0,
       {"interval"}},
      {"memtest", {}, {"memtest", "user", "--passes", "2"}, 0, {"pass"}},
      {"memtest, a mismatch",
       {"--corrupt", "user=0x10:0x5a"},
       {"memtest", "user", "--patterns", "address"},
       1,
       {"pass"}},
      {"loopback",
       {"--loopback", "h2c_0=c2h_0", "--rate", "1000"},
       {"loopback", "h2c_0:c2h_0", "--time", "1.2"},
       0,
       {"interval"}},
      {"no device", {"--devices", "0"}, {"run", "c2h_0"}, 2, {}},
      {"doctor", {}, {"doctor", "--quick"}, 0, {"check"}},
      {"doctor, no device", {"--devices", "0"}, {"doctor", "--quick"}, 1, {"check"}},
  };
  const std::set<std::string> known = {"interval", "size", "pass", "failure", "check"};
  for (const auto& c : cases) {
    const std::string log = TestDir() + "/command.log";
    remove(log.c_str());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", log, "--quiet"});
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, c.status) << c.name << run.err;
    std::vector<Json> lines = LogLines(log);
    ASSERT_GE(lines.size(), 2u) << c.name;
    std::vector<std::string> types = TypesOf(lines);
    EXPECT_EQ(types.front(), "start") << c.name;
    EXPECT_EQ(types.back(), "end") << c.name;
    EXPECT_EQ(lines.back()["status"], run.status) << c.name;
    EXPECT_EQ(lines.front()["command"], c.args[0]) << c.name;
    EXPECT_EQ(lines.front()["command_line"][0], "kdma_perf") << c.name;
    EXPECT_EQ(lines.front()["command_line"][1], c.args[0]) << c.name;
    EXPECT_TRUE(lines.front()["card"].is_array()) << c.name;
    EXPECT_TRUE(lines.front()["settings"].is_object() || c.status == 2) << c.name;
    for (size_t i = 1; i + 1 < lines.size(); i++) {
      EXPECT_EQ(known.count(types[i]), 1u) << c.name << " " << types[i];
      EXPECT_TRUE(lines[i]["time"].is_string()) << c.name;
      EXPECT_TRUE(lines[i]["elapsed"].is_number()) << c.name;
    }
    for (const std::string& type : c.between) EXPECT_GE(CountOf(types, type), 1u) << c.name;
    if (c.between.empty()) {
      EXPECT_EQ(lines.size(), 2u) << c.name;
    }
    // A job of several names its node's path, as the JSON's jobs do: the
    // end's jobs and aggregate are the JSON's, without the intervals.
    if (c.args[1] == "c2h_0,h2c_0") {
      const Json& jobs = lines.back()["summary"]["jobs"];
      ASSERT_EQ(jobs.size(), 2u);
      EXPECT_EQ(jobs[0]["node_path"], NodePath("c2h_0"));
      EXPECT_EQ(jobs[1]["node_path"], NodePath("h2c_0"));
      Json document = Json::parse(ReadBytes(jobs_json));
      for (Json& job : document["jobs"]) job.erase("intervals");
      EXPECT_EQ(jobs, document["jobs"]);
      EXPECT_EQ(lines.back()["summary"]["aggregate"], document["aggregate"]);
    }
  }
}

// A log on a named pipe waits for its reader, saying so; an interrupt
// ends the wait as one during the set-up, and a reader that comes gets the
// whole log.
TEST_F(RunLog, ALogOnANamedPipeWaitsForItsReaderAndAnInterruptEndsTheWait) {
  const std::string dir = TestDir();
  const std::string pipe = dir + "/log.fifo", json = dir + "/run.json";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string waiting = "Waiting for a reader of " + pipe + ", the log's named pipe\n";

  Child child = StartPerfChild(kLink, {"run", "c2h_0", "--log", pipe, "--json", json});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds(waiting), SIGINT));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, waiting);
  EXPECT_EQ(child.err, "Interrupted during the set-up, before the first transfer\n");
  EXPECT_EQ(Json::parse(ReadBytes(json))["status"], 1);

  child = StartPerfChild(kLink, {"run", "c2h_0", "--time", "0.05", "--log", pipe, "--quiet"});
  ASSERT_TRUE(WaitFor(&child, [&](const Child&) { return true; }));
  // Its end opened without waiting, and read until the run has come and gone.
  const std::string got = ReadPipeToItsEnd(pipe);
  ASSERT_TRUE(FinishChild(&child));
  EXPECT_EQ(child.status, 0) << child.err;
  const std::string log = dir + "/got.log";
  WriteBytes(log, got);
  std::vector<std::string> types = TypesOf(LogLines(log));
  ASSERT_GE(types.size(), 3u) << got;
  EXPECT_EQ(types.front(), "start");
  EXPECT_EQ(types.back(), "end");
}

TEST_F(RunLog, ALogIsAppendedToAndItsOptionsAreChecked) {
  const std::string dir = TestDir();
  const std::string log = dir + "/kept.log";
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(RunPerf({}, {"memtest", "user", "--log", log, "--quiet"}).status, 0);
  EXPECT_EQ(CountOf(TypesOf(LogLines(log)), "start"), 2u);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } refused[] = {
      {{"run", "c2h_0", "--log", "-"},
       2,
       "Error: --log: - is not a file: the run writes to it as it goes\n"
       "Run with --help for more information.\n"},
      {{"memtest", "user", "--fsync"},
       2,
       "Error: --fsync needs --log FILE: it syncs the log's lines\nRun with --help for more "
       "information.\n"},
      {{"doctor", "--fsync"},
       2,
       "Error: --fsync needs --log FILE: it syncs the log's lines\nRun with --help for more "
       "information.\n"},
      {{"run", "c2h_0", "--log", dir + "/none/run.log"},
       2,
       "Error: cannot open " + dir +
           "/none/run.log for writing: error 3 (the folder does not exist)\n"},
      {{"run", "c2h_0", "--log", log, "--json", log},
       2,
       "Error: --json and --log name the same file, " + log +
           "\nRun with --help for more information.\n"},
  };
  for (const auto& c : refused) {
    ToolRun run = RunPerf({}, c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
  // A log or metrics that cannot take a line or a state: the run fails,
  // and its JSON says so.
  for (const char* option : {"--log", "--metrics"}) {
    const std::string json = dir + "/full.json";
    ToolRun run = RunPerf({}, {"memtest", "user", option, "/dev/full", "--json", json, "--quiet"});
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.err, "Error: could not write /dev/full\n") << option;
    EXPECT_EQ(Json::parse(ReadBytes(json))["status"], 1) << option;
  }
  // A run of a day, or memtest until Ctrl-C, ends there: unwatched, it
  // would lose its record. The JUnit fails it, also when no case was
  // reached.
  const std::string xml = dir + "/full.xml";
  const struct {
    std::vector<std::string> args;
    std::string failure;
  } endless[] = {
      {{"run", "c2h_0", "--time", "1d", "--log", "/dev/full"},
       "<failure message=\"could not write /dev/full at 1 MiB before a transfer was counted\"/>"},
      {{"memtest", "user", "--passes", "0", "--metrics", "/dev/full"},
       "<testcase name=\"run\" classname=\"kdma_perf.memtest\" time=\"0.000000\">\n"
       "      <failure message=\"could not write /dev/full\"/>"},
  };
  for (const auto& c : endless) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--junit", xml, "--quiet"});
    ToolRun run = RunPerfChild(kLink, args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.err, "Error: could not write /dev/full\n") << c.args[0];
    EXPECT_NE(ReadBytes(xml).find(c.failure), std::string::npos) << ReadBytes(xml);
  }
}

// --fsync makes a file's lines durable; a pipe or a device has nothing to
// sync, and its log is no failure.
TEST_F(RunLog, ASyncedLogOnAPipeOrADeviceIsNoFailure) {
  ToolRun run = RunPerf({}, {"memtest", "user", "--log", "/dev/null", "--fsync", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const std::string pipe = TestDir() + "/log.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Child child = StartPerfChild(kLink, {"run", "c2h_0", "--time", "0.3", "--interval", "0.1",
                                       "--log", pipe, "--fsync", "--quiet"});
  const std::string got = ReadPipeToItsEnd(pipe);
  ASSERT_TRUE(FinishChild(&child));
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.err, "");
  const std::string log = TestDir() + "/got.log";
  WriteBytes(log, got);
  std::vector<std::string> types = TypesOf(LogLines(log));
  ASSERT_GE(types.size(), 3u) << got;
  EXPECT_EQ(types.front(), "start");
  EXPECT_EQ(types.back(), "end");
}

// A small file system of its own, mounted for a test and unmounted on
// every path; none when the process may not mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, const char* size) : folder_(folder) {
    mounted_ =
        mkdir(folder.c_str(), 0700) == 0 &&
        mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// A line the disk takes only part of is cut back: the log ends in its last
// whole line, and the run stops, saying so. The disk is full in two ways:
// a tmpfs of 64 KiB (where the process may mount one) and a limit of the
// file size (ulimit -f, SIGXFSZ ignored: a write past it fails).
TEST_F(RunLog, AFullDiskCutsTheLogBackToItsLastWholeLine) {
  const std::string dir = TestDir();
  SmallFileSystem small(dir + "/small", "64k");
  const std::vector<std::string> run = {"run",        "c2h_0", "--time", "100",
                                        "--interval", "0.001", "--quiet"};
  const struct {
    const char* name;
    std::string log;
    std::string shell;  // what the program runs under
  } cases[] = {
      {"a full tmpfs", dir + "/small/run.log", "exec \"$0\" \"$@\""},
      {"a file size limit", dir + "/limited.log", "ulimit -f 64; trap '' XFSZ; exec \"$0\" \"$@\""},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "a full tmpfs" && !small.Mounted()) continue;
    std::vector<std::string> args = {"-c", c.shell, KdmaSimPath()};
    args.insert(args.end(), kLink.begin(), kLink.end());
    args.insert(args.end(), {"--", "perf"});
    args.insert(args.end(), run.begin(), run.end());
    args.insert(args.end(), {"--log", c.log});
    ToolRun ran = RunProgram("/bin/sh", args);
    EXPECT_EQ(ran.status, 1) << c.name;
    EXPECT_EQ(ran.err, "Error: could not write " + c.log + "\n") << c.name;
    const std::string text = ReadBytes(c.log);
    ASSERT_GT(text.size(), 1000u) << c.name;
    EXPECT_EQ(text.back(), '\n') << c.name;
    std::vector<std::string> types = TypesOf(LogLines(c.log));
    EXPECT_EQ(types.front(), "start") << c.name;
    EXPECT_GE(CountOf(types, "interval"), 5u) << c.name;
  }
}

}  // namespace
