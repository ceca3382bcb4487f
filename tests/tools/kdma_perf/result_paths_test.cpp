// Where kdma_perf's result files land: synced before they replace a file,
// standard output named by its descriptor written in place, a named pipe
// without a reader waited for aloud and given up at an interrupt, never on
// one of the card's own nodes, and a link not made yet taken for the file
// it will be.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/file_card.h"
#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

class ResultPaths : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The system calls a power cut cares about, in order: the new file is on
// the disk before it is renamed over the old, and the rename once its
// folder is.
TEST_F(ResultPaths, ADocumentIsSyncedBeforeItsRenameAndItsFolderAfter) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  const std::string dir = TestDir();
  const std::string json = dir + "/run.json", trace = dir + "/trace.txt";
  WriteBytes(json, "earlier\n");
  ToolRun run =
      RunProgram("/usr/bin/strace",
                 // The leak check of a sanitizer build cannot work under a tracer.
                 {"-f", "-qq", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", "-o",
                  trace, "-E", "ASAN_OPTIONS=detect_leaks=0", KdmaSimPath(), "--", "perf",
                  "memtest", "user", "--json", json, "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The calls after the check's new file: the document's new file, its
  // sync, the rename, the folder's open and its sync.
  std::vector<std::string> calls;
  bool document = false;
  for (const std::string& line : LinesOf(ReadBytes(trace))) {
    if (line.find("kdma-partial\", O_WRONLY|O_CREAT|O_EXCL") != std::string::npos) {
      calls.clear();
      document = true;
    }
    if (!document) continue;
    for (const char* call : {"openat(", "fsync(", "fdatasync(", "rename("})
      if (line.find(call) != std::string::npos && line.find("/lib") == std::string::npos)
        calls.push_back(call);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"openat(", "fsync(", "rename(", "openat(", "fsync("}))
      << ReadBytes(trace);
  EXPECT_TRUE(Json::parse(ReadBytes(json)).is_object());
}

// `--json /dev/stdout >> out.txt`: the document is written where standard
// output stands, after what the file held, and the lines go to standard
// error as they do for `--json -`.
TEST_F(ResultPaths, StandardOutputNamedByItsDescriptorIsWrittenInPlace) {
  const std::vector<std::string> link = {"--rate", "1000", "--latency-us", "4"};
  const ToolRun lines = RunPerfChild(link, {"memtest", "user", "--passes", "1"});
  ASSERT_EQ(lines.status, 0);
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
    const std::string out = TestDir() + "/out.txt";
    WriteBytes(out, "earlier\n");
    ToolRun run = RunProgram(
        "/bin/sh", {"-c",
                    "exec \"$0\" --rate 1000 --latency-us 4 -- perf memtest user --passes 1 "
                    "--json \"$1\" >>\"$2\"",
                    KdmaSimPath(), name, out});
    EXPECT_EQ(run.status, 0) << name << run.err;
    EXPECT_EQ(run.err, lines.out) << name;
    const std::string text = ReadBytes(out);
    ASSERT_EQ(text.compare(0, 8, "earlier\n"), 0) << name << text;
    Json document = Json::parse(text.substr(8), nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << name << text;
    EXPECT_EQ(document["command"], "memtest");
    EXPECT_EQ(document["status"], 0);
  }
}

// A document's named pipe with no reader at the end of the run: the user
// is told, also with --quiet, and the first interrupt gives that document
// up; the others are written and the run ends with status 1.
TEST_F(ResultPaths, ANamedPipeWithoutAReaderIsWaitedForAloudAndGivenUpAtAnInterrupt) {
  const std::string dir = TestDir();
  const std::string pipe = dir + "/run.fifo", xml = dir + "/run.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    bool quiet;
    std::string out, err;
  } cases[] = {
      {false, "Waiting for a reader of " + pipe + ", a result file's named pipe\n",
       "Error: cannot write " + pipe + "\n"},
      {true, "",
       "  (waiting for a reader of " + pipe +
           ", a result file's named pipe)\n"
           "Error: cannot write " +
           pipe + "\n"},
  };
  for (const auto& c : cases) {
    remove(xml.c_str());
    std::vector<std::string> args = {"memtest", "user", "--passes", "1",
                                     "--json",  pipe,   "--junit",  xml};
    if (c.quiet) args.push_back("--quiet");
    Child child = StartPerfChild({}, args);
    const std::string told = c.quiet ? c.err.substr(0, c.err.find('\n') + 1) : c.out;
    ASSERT_TRUE(InterruptWhen(
        &child,
        [&](const Child& now) {
          return (c.quiet ? now.err : now.out).find(told) != std::string::npos;
        },
        SIGINT));
    EXPECT_EQ(child.status, 1) << c.quiet;
    EXPECT_EQ(child.err, c.err) << c.quiet;
    if (!c.quiet) {
      EXPECT_EQ(child.out.substr(child.out.size() - c.out.size()), c.out);
    }
    EXPECT_NE(ReadBytes(xml).find("<testsuite"), std::string::npos) << c.quiet;
  }
}

// A result path that is one of the card's nodes, named or reached through
// a link, is refused before any node is opened: the memory keeps its
// bytes, and nothing goes down a channel.
TEST_F(ResultPaths, AResultPathOnACardNodeIsRefusedBeforeTheCardIsTouched) {
  const std::string dir = TestDir();
  FileCard card(dir);
  const std::string user = dir + "/card0_user";
  ASSERT_EQ(symlink(user.c_str(), (dir + "/latest.json").c_str()), 0);
  const std::string zeros(1024 * 1024, '\0');
  const std::string refused = ": it is the card's node user (" + user + ")\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"memtest", "user", "--json", user}, "Error: cannot write " + user + refused},
      {{"memtest", "user", "--json", dir + "/latest.json"},
       "Error: cannot write " + dir + "/latest.json" + refused},
      {{"run", "c2h_0", "--transfers", "1", "--log", user},
       "Error: cannot write " + user + refused},
      {{"devices", "--json", user}, "Error: cannot write " + user + refused},
  };
  for (const auto& c : cases) {
    ToolRun run = RunProgram(KdmaPerfPath(), c.args);
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_TRUE(ReadBytes(user) == zeros) << c.args[0] << ": the node was written";
  }
}

TEST_F(ResultPaths, ALinkNotMadeYetAndTheFileItNamesAreOneFile) {
  const std::string dir = TestDir();
  ASSERT_EQ(symlink("y.json", (dir + "/lx").c_str()), 0);
  ToolRun run = RunPerf({}, {"run", "c2h_0", "--json", dir + "/y.json", "--csv", dir + "/lx"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Error: --json and --csv name the same file, " + dir +
                         "/lx\nRun with --help for more information.\n");
  EXPECT_FALSE(FileExists(dir + "/y.json"));
}

}  // namespace
