// kdma_perf record and replay on the simulated card: the file holds what
// the card delivered, chunk by chunk, whatever ends the recording (its
// size, a failed request, a short read, a time limit, a full disk, Ctrl-C,
// a request stuck in the driver), and the JSON says exactly how many bytes;
// --verify finds a corrupted byte at its file offset; a replay into the
// card's memory folder gives back the recorded bytes; a disk that falls
// behind makes the card wait, and the wait is reported. The figures vary
// with the machine, so only counts, bytes and the lines' shapes are
// asserted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/perf_reports.h"
#include "support/perf_run.h"
#include "support/transcript.h"

namespace {

using Json = nlohmann::json;

// What a recording of `size` bytes in chunks of `chunk` holds: each chunk a
// transfer of its own, the pattern from 0.
std::string Chunked(uint64_t size, uint64_t chunk) {
  std::string bytes;
  for (uint64_t at = 0; at < size; at += chunk)
    bytes += Pattern(size - at < chunk ? size - at : chunk);
  return bytes;
}

// The lines with their figures taken out: the interval rows as one, the
// rates and the waits.
std::string WithoutFigures(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("(^|\\n) +[0-9].*"), "$1 ROW");
  out = std::regex_replace(out, std::regex(", [0-9.]+ s in (requests|writes|reads): [0-9.]+ MB/s"),
                           ", T");
  out = std::regex_replace(
      out,
      std::regex("the (card|disk) (?:never )?waited for (a free buffer|data from the disk|data)"
                 "(?: [0-9]+ times.*)?"),
      "the $1 waits for $2");
  out = std::regex_replace(out, std::regex(" in [0-9.]+ s: [0-9.]+ MB/s"), " in T");
  return std::regex_replace(out, std::regex("( ROW\\n)+"), " ROW\n");
}

std::string RecordHead(const std::string& file) {
  return "record: c2h_0 (read) to " + file + " on " + DevicePath() + "\n";
}

const std::string kRowHead =
    "   elapsed s  interval s   card MB/s   disk MB/s  card wait s  disk wait s          bytes\n";

Json Document(const std::string& path) { return Json::parse(ReadBytes(path)); }

class Record : public testing::Test {
 protected:
  void TearDown() override { sim::Reset(); }
};

TEST_F(Record, TheFileHoldsEveryChunkTheCardDelivered) {
  // The last chunk shorter than the rest; a ring of one buffer; a chunk
  // no multiple of the pattern's 256 bytes; and the file unbuffered, its
  // short last chunk through the cache.
  const struct {
    std::string size, chunk, buffers;
    bool direct;
    uint64_t bytes, chunk_bytes;
    std::string plan;
  } cases[] = {
      {"1000000", "64Ki", "8", false, 1000000, 65536, "chunks of 64 KiB, 8 buffers (512 KiB)"},
      {"300000", "100000", "1", false, 300000, 100000, "chunks of 100000 B, 1 buffers (100000 B)"},
      {"1000000", "64Ki", "3", true, 1000000, 65536,
       "chunks of 64 KiB, 3 buffers (192 KiB), the file unbuffered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size + " in " + c.chunk);
    const std::string file = TestDir() + "/capture.bin", json = TestDir() + "/r.json";
    std::vector<std::string> args = {"record",  "c2h_0",    file,     "--size",
                                     c.size,    "--chunk",  c.chunk,  "--buffers",
                                     c.buffers, "--verify", "--json", json};
    if (c.direct) args.push_back("--direct");
    ToolRun run = RunPerf({}, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadBytes(file) == Chunked(c.bytes, c.chunk_bytes));
    const uint64_t chunks = (c.bytes + c.chunk_bytes - 1) / c.chunk_bytes;
    const std::string n = std::to_string(c.bytes), k = std::to_string(chunks);
    EXPECT_EQ(WithoutFigures(run.out),
              RecordHead(file) + c.plan + "; " + n + " bytes; a line every 1 s\n" + kRowHead +
                  " ROW\ncard: " + n + " bytes in " + k + " chunks, T\ndisk: " + n + " bytes in " +
                  k +
                  " chunks, T\n"
                  "the card waits for a free buffer\n"
                  "the disk waits for data\n"
                  "record: PASS, " +
                  n + " bytes in " + file + " in T; 0 mismatching bytes in 0 chunks\n")
        << run.out;
    Json doc = Document(json);
    EXPECT_EQ(doc["command"], "record");
    EXPECT_EQ(doc["bytes"], c.bytes);
    EXPECT_EQ(doc["card"]["chunks"], chunks);
    EXPECT_EQ(doc["disk"]["bytes"], c.bytes);
    EXPECT_EQ(doc["intervals"].back()["bytes"], c.bytes);
    EXPECT_EQ(doc["settings"]["direct"], c.direct);
    EXPECT_TRUE(doc["settings"]["time"].is_null());
    EXPECT_EQ(doc["status"], 0);
  }
}

// Every ending keeps the chunks before it whole, and the document's byte
// count is the file's size.
TEST_F(Record, EveryEndingKeepsTheChunksBeforeIt) {
  const struct {
    const char* what;
    std::vector<std::string> card;
    std::vector<std::string> more;
    uint64_t bytes;
    std::string line;  // on standard error
  } cases[] = {
      {"a failed request",
       {"--reads", "c2h_0=4096,4096,e31"},
       {},
       8192,
       "Error: c2h_0, chunk 3: ReadFile failed with error 31 (the device failed the request) "
       "after 0 of 4096 bytes\n"},
      {"a short read",
       {"--reads", "c2h_0=4096,1000,0"},
       {},
       5096,
       "Warning: c2h_0, chunk 2: the read ended short after 1000 of 4096 bytes; the recording "
       "ends there\n"},
      {"a time limit",
       {"--reads", "c2h_0=4096,4096,4096,hang"},
       {"--timeout", "100"},
       12288,
       "Error: ReadFile from device " + NodePath("c2h_0") +
           " did not complete within 100 ms\nStopped after 12288 bytes: a request ran over the "
           "100 ms limit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = TestDir() + "/capture.bin", json = TestDir() + "/r.json";
    std::vector<std::string> args = {"record",  "c2h_0", file,     "--size", "1Mi",
                                     "--chunk", "4096",  "--json", json,     "--quiet"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.line);
    const std::string bytes = ReadBytes(file);
    EXPECT_EQ(bytes.size(), c.bytes);
    EXPECT_TRUE(bytes == Chunked(c.bytes, 4096));
    Json doc = Document(json);
    EXPECT_EQ(doc["bytes"], c.bytes);
    EXPECT_EQ(doc["status"], 1);
  }
}

// A file system of a few chunks: the write that finds it full fails, and
// the file is cut back to the chunks before, each whole.
TEST_F(Record, AFullDiskLeavesTheWholeChunksBeforeIt) {
  const std::string folder = TestDir() + "/small";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  if (mount("kdma_record_test", folder.c_str(), "tmpfs", 0, "size=300k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << strerror(errno);
  struct Unmount {
    std::string folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  const std::string file = folder + "/capture.bin", json = TestDir() + "/r.json",
                    xml = TestDir() + "/r.xml";
  ToolRun run = RunPerf({}, {"record", "c2h_0", file, "--size", "1Mi", "--chunk", "64Ki",
                             "--buffers", "2", "--json", json, "--junit", xml, "--quiet"});
  EXPECT_EQ(run.status, 1);
  const std::string bytes = ReadBytes(file);
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.size() % 65536, 0u);
  EXPECT_LT(bytes.size(), 300u * 1024);
  EXPECT_TRUE(bytes == Chunked(bytes.size(), 65536));
  const std::string why = "cannot write " + file + ": error 112 (the disk is full); it holds the " +
                          std::to_string(bytes.size()) + " bytes before, every chunk whole";
  EXPECT_EQ(run.err, "Error: " + why + "\n");
  Json doc = Document(json);
  EXPECT_EQ(doc["bytes"], bytes.size());
  EXPECT_EQ(doc["disk"]["error"], why);
  EXPECT_GT(doc["card"]["bytes"].get<uint64_t>(), bytes.size());
  EXPECT_EQ(CountLinesWith(ReadBytes(xml), "<error message=\"" + why + "\""), 1u);
}

// An interrupt while the card's request hangs, and a request that stays in
// the driver past its limit (the process ends from the guard): either way
// the file holds the chunks before, and the documents say so.
TEST_F(Record, InterruptedOrStuckTheFileIsWhatTheDocumentSays) {
  const struct {
    const char* what;
    std::string reads;
    std::vector<std::string> more;
    bool interrupt;
    std::string junit;
  } cases[] = {
      {"Ctrl-C",
       "c2h_0=65536,65536,65536,hang",
       {},
       true,
       "<failure message=\"interrupted after 196608 bytes recorded\""},
      {"stuck",
       "c2h_0=65536,65536,65536,stuck",
       {"--timeout", "100"},
       false,
       "<error message=\"c2h_0, chunk 4: a request ran over the time limit; 0 of 65536 bytes "
       "moved\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = TestDir() + "/capture.bin", json = TestDir() + "/r.json",
                      xml = TestDir() + "/r.xml";
    std::vector<std::string> args = {"record", "c2h_0",  file, "--time",  "1h", "--chunk",
                                     "64Ki",   "--json", json, "--junit", xml};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Child child = StartPerfChild({"--reads", c.reads}, args);
    if (c.interrupt)
      ASSERT_TRUE(InterruptWhen(&child, OutputHolds("bytes\n"), SIGINT, kRequestSettleMs));
    else
      ASSERT_TRUE(FinishChild(&child));
    EXPECT_EQ(child.status, 1) << child.err;
    const std::string bytes = ReadBytes(file);
    EXPECT_EQ(bytes.size(), 196608u);
    EXPECT_TRUE(bytes == Chunked(196608, 65536));
    Json doc = Document(json);
    EXPECT_EQ(doc["bytes"], bytes.size());
    EXPECT_EQ(doc["interrupted"], c.interrupt);
    EXPECT_EQ(doc["stuck"], !c.interrupt);
    EXPECT_EQ(doc["status"], 1);
    EXPECT_EQ(CountLinesWith(ReadBytes(xml), c.junit), 1u) << ReadBytes(xml);
  }
}

// Ctrl-C while the disk is behind and the ring full: the chunks in the
// ring are still written out, so the file holds every chunk the card
// delivered.
TEST_F(Record, AnInterruptWhileTheDiskIsBehindStillWritesTheRing) {
  const std::string fifo = TestDir() + "/slow", json = TestDir() + "/r.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> drain{false};
  std::string got;
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);  // returns once the recording opened it
    if (fd < 0) return;
    for (int i = 0; i < 6000 && !drain.load(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char piece[65536];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0) got.append(piece, (size_t)n);
    close(fd);
  });
  Child child = StartPerfChild({}, {"record", "c2h_0", fifo, "--time", "1h", "--chunk", "64Ki",
                                    "--buffers", "4", "--json", json});
  const bool ready = WaitFor(&child, OutputHolds("bytes\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(kRequestSettleMs));
  kill(child.pid, SIGINT);
  drain.store(true);
  const bool finished = FinishChild(&child);
  reader.join();
  ASSERT_TRUE(ready && finished) << child.out << child.err;
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(CountLinesWith(child.err,
                           "Interrupted after " + std::to_string(got.size()) + " bytes recorded"),
            1u)
      << child.err;
  // The ring's four chunks at least, behind what the pipe holds.
  EXPECT_GE(got.size(), 4u * 65536);
  EXPECT_TRUE(got == Chunked(got.size(), 65536));
  Json doc = Document(json);
  EXPECT_EQ(doc["bytes"], got.size());
  EXPECT_EQ(doc["card"]["bytes"], got.size());
  EXPECT_EQ(doc["interrupted"], true);
}

// --time is the card's time: on a simulated link its requests alone move
// its clock on, so a recording holds the chunks begun before the time was
// up, at the card's rate, however fast the disk takes them.
TEST_F(Record, TheTimeIsTheCardsOnItsSimulatedClock) {
  const struct {
    std::vector<std::string> card;
    std::string time;
    uint64_t chunks;
    double seconds;  // the card's, in its requests
  } cases[] = {
      // 65536 B at 200 MB/s: 327.68 us a chunk, 306 of them begun in 0.1 s.
      {{"--rate", "200"}, "0.1", 306, 306 * 327.68e-6},
      // Each 1 ms more: 1655.36 us, 31 in 50 ms.
      {{"--rate", "100", "--latency-us", "1000"}, "50ms", 31, 31 * 1655.36e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const std::string file = TestDir() + "/capture.bin", json = TestDir() + "/r.json";
    ToolRun run = RunPerf(c.card, {"record", "c2h_0", file, "--time", c.time, "--chunk", "64Ki",
                                   "--verify", "--json", json, "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const uint64_t bytes = c.chunks * 65536;
    EXPECT_TRUE(ReadBytes(file) == Chunked(bytes, 65536));
    Json doc = Document(json);
    EXPECT_EQ(doc["bytes"], bytes);
    EXPECT_EQ(doc["card"]["chunks"], c.chunks);
    EXPECT_NEAR(doc["card"]["seconds"].get<double>(), c.seconds, 1e-9);
    EXPECT_NEAR(doc["card"]["mb_per_s"].get<double>(), bytes / c.seconds / 1e6, 1e-6);
  }
}

// The channel's open is a request as a run's is: --timeout bounds it, a
// stuck one ends the process with the documents, an interrupt ends it.
TEST_F(Record, TheOpenOfTheChannelIsBoundedAndEndedAsARunsIs) {
  const std::string json = TestDir() + "/r.json", file = TestDir() + "/capture.bin";
  WriteBytes(file, Pattern(4096));
  const struct {
    std::string node, stall;
    std::vector<std::string> args;
    int status;
    std::string err, error;  // the JSON's
  } cases[] = {
      {"c2h_0",
       "hang",
       {"record", "c2h_0", file, "--size", "1Mi"},
       2,
       " did not complete within 200 ms\nError: cannot open " + NodePath("c2h_0") +
           ": error 995 (the request was cancelled)\n",
       "cannot open " + NodePath("c2h_0") + ": error 995 (the request was cancelled)"},
      {"h2c_0",
       "stuck",
       {"replay", file, "h2c_0"},
       1,
       " did not complete within 200 ms\nError: opening " + NodePath("h2c_0") +
           " is stuck in the driver; ending the run\n",
       "a request of the set-up is stuck in the driver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--timeout", "200", "--json", json});
    ToolRun run = RunPerfChild({"--open-stall", c.node + "=" + c.stall}, args, 20000);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: opening " + NodePath(c.node) + c.err);
    Json doc = Document(json);
    EXPECT_EQ(doc["status"], c.status);
    EXPECT_EQ(doc["error"], c.error);
    EXPECT_EQ(doc["bytes"], 0);
    sim::Reset();
  }
  const std::string trace = TestDir() + "/trace";
  Child child = StartPerfChild({"--open-stall", "c2h_0=hang", "--trace", trace},
                               {"record", "c2h_0", file, "--size", "1Mi", "--json", json});
  ASSERT_TRUE(InterruptWhen(&child, FileHoldsLines(trace, "SetupDiDestroyDeviceInfoList", 1),
                            SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted during the set-up, before the first transfer\n");
  EXPECT_EQ(Document(json)["error"], "interrupted during the set-up, before the first transfer");
}

// A named pipe that nobody reads yet: the recording says it waits for a
// reader, and the first Ctrl-C ends the set-up with its documents.
TEST_F(Record, TheFirstInterruptEndsTheWaitForAReaderOfItsPipe) {
  const std::string fifo = TestDir() + "/nobody", json = TestDir() + "/r.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string waits = "aiting for a reader of " + fifo + ", the recording's named pipe";
  const std::string interrupted = "Interrupted during the set-up, before the first transfer\n";
  const struct {
    bool quiet;
    std::string out, err;
  } cases[] = {
      {false, "W" + waits + "\n", interrupted},
      {true, "", "  (w" + waits + ")\n" + interrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quiet ? "--quiet" : "lines");
    std::vector<std::string> args = {"record", "c2h_0", fifo, "--size", "1Mi", "--json", json};
    if (c.quiet) args.push_back("--quiet");
    Child child = StartPerfChild({}, args);
    ASSERT_TRUE(WaitFor(
        &child,
        [&](const Child& ch) { return (ch.out + ch.err).find(waits) != std::string::npos; }))
        << child.out << child.err;
    kill(child.pid, SIGINT);
    ASSERT_TRUE(FinishChild(&child, 20000)) << child.err;
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out, c.out);
    EXPECT_EQ(child.err, c.err);
    Json doc = Document(json);
    EXPECT_EQ(doc["status"], 1);
    EXPECT_EQ(doc["error"], "interrupted during the set-up, before the first transfer");
    EXPECT_EQ(doc["bytes"], 0);
    struct stat info;
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
  }
}

TEST_F(Record, VerifyFindsACorruptedByteAtItsFileOffset) {
  const std::string file = TestDir() + "/capture.bin", json = TestDir() + "/r.json";
  ToolRun run = RunPerf(
      {"--corrupt", "c2h_0=100:0xff"},
      {"record", "c2h_0", file, "--size", "16Ki", "--chunk", "4Ki", "--verify", "--json", json});
  EXPECT_EQ(run.status, 1);
  // Said once, for the first chunk; every chunk counted.
  EXPECT_EQ(run.err,
            "Error: c2h_0, chunk 1: 1 pattern mismatches, first at file offset 0x64: expected "
            "0x64, got 0xff\n");
  EXPECT_EQ(CountLinesWith(run.out, "record: FAIL, 16384 bytes in " + file + " in "), 1u);
  EXPECT_EQ(CountLinesWith(run.out, "; 4 mismatching bytes in 4 chunks"), 1u);
  // What the card delivered is kept as it came.
  std::string expected = Chunked(16384, 4096);
  for (size_t at = 100; at < expected.size(); at += 4096) expected[at] = '\xff';
  EXPECT_TRUE(ReadBytes(file) == expected);
  Json doc = Document(json);
  EXPECT_EQ(doc["mismatches"], 4);
  EXPECT_EQ(doc["mismatched_chunks"], 4);
  EXPECT_EQ(doc["first_mismatch"], Json::parse(R"({"chunk":1,"offset":100,"expected":100,
                                                   "received":255})"));
}

// The two kinds of loopback pattern: a card that runs it on over the
// chunks passes --pattern continue, and each kind checked against the
// other fails at the second chunk, with the hint to the other once.
TEST_F(Record, VerifyTakesThePatternOfEitherKind) {
  const struct {
    std::vector<std::string> card, pattern;
    int status;
    std::string err;
  } cases[] = {
      {{"--continue", "c2h_0"}, {"--pattern", "continue"}, 0, ""},
      {{}, {}, 0, ""},
      {{"--continue", "c2h_0"},
       {},
       1,
       "Error: c2h_0, chunk 2: 1000 pattern mismatches, first at file offset 0x3e8: expected "
       "0x00, got 0xe8\n  (the bytes are the pattern begun at 0xe8: the card continues it from "
       "transfer to transfer; kdma_perf --pattern continue checks such a card)\n"},
      {{},
       {"--pattern", "continue"},
       1,
       "Error: c2h_0, chunk 2: 1000 pattern mismatches, first at file offset 0x3e8: expected "
       "0xe8, got 0x00\n  (the bytes are the pattern begun at 0x00: the card begins it anew with "
       "each transfer; kdma_perf --pattern restart checks such a card)\n"},
  };
  for (const auto& c : cases) {
    const std::string file = TestDir() + "/capture.bin", json = TestDir() + "/r.json";
    std::vector<std::string> args = {"record", "c2h_0",    file,     "--size", "4000",   "--chunk",
                                     "1000",   "--verify", "--json", json,     "--quiet"};
    args.insert(args.end(), c.pattern.begin(), c.pattern.end());
    ToolRun run = RunPerf(c.card, args);
    EXPECT_EQ(run.status, c.status) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Document(json)["settings"]["pattern"], c.pattern.empty() ? "restart" : "continue");
    EXPECT_EQ(ReadBytes(file).size(), 4000u);
  }
}

// A disk that falls behind: the file is a FIFO whose reader starts late,
// so the card fills the ring and waits for a free buffer.
TEST_F(Record, TheCardWaitsWhenTheDiskFallsBehind) {
  const std::string fifo = TestDir() + "/slow", json = TestDir() + "/r.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);  // returns once the recording opened it
    if (fd < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char piece[65536];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0) got.append(piece, (size_t)n);
    close(fd);
  });
  ToolRun run = RunPerf({}, {"record", "c2h_0", fifo, "--size", "1Mi", "--chunk", "64Ki",
                             "--buffers", "2", "--json", json, "--quiet"});
  reader.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(got == Chunked(1 << 20, 65536));
  Json doc = Document(json);
  EXPECT_EQ(doc["bytes"], 1 << 20);
  const Json& waited = doc["card"]["waited"];
  EXPECT_GE(waited["count"].get<uint64_t>(), 1u);
  EXPECT_GE(waited["longest_seconds"].get<double>(), 0.1);
  EXPECT_GE(waited["seconds"].get<double>(), waited["longest_seconds"].get<double>());
  EXPECT_LE(waited["longest_at_seconds"].get<double>(), doc["seconds"].get<double>());
}

TEST_F(Record, TheLogTheMetricsAndJunitFollowTheRecording) {
  const std::string file = TestDir() + "/capture.bin", log = TestDir() + "/r.log",
                    prom = TestDir() + "/r.prom", xml = TestDir() + "/r.xml";
  ToolRun run = RunPerf({}, {"record", "c2h_0", file, "--size", "256Ki", "--chunk", "64Ki", "--log",
                             log, "--metrics", prom, "--junit", xml, "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Json> start = LogLinesOf(log, "start"), end = LogLinesOf(log, "end"),
                    intervals = LogLinesOf(log, "interval");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["command"], "record");
  EXPECT_EQ(start[0]["settings"]["chunk"], 65536);
  ASSERT_EQ(intervals.size(), 1u);
  EXPECT_EQ(intervals[0]["last"], true);
  EXPECT_EQ(intervals[0]["bytes"], 262144);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["status"], 0);
  EXPECT_EQ(end[0]["summary"]["bytes"], 262144);
  EXPECT_EQ(MetricOf(prom, "kdma_perf_bytes_total", "c2h_0"), "262144");
  const std::string report = ReadBytes(xml);
  EXPECT_EQ(CountLinesWith(report, "<testcase name=\"c2h_0 -&gt; " + file + "\""), 1u) << report;
  EXPECT_EQ(CountLinesWith(report, "failures=\"0\" errors=\"0\""), 1u) << report;
}

// --plot draws both sides of the stream, a step per interval line, on a
// normal end and on Ctrl-C, which the line under the title then says.
TEST_F(Record, ThePlotDrawsBothSidesAndSaysWhereAStreamWasCutShort) {
  const std::string file = TestDir() + "/capture.bin", svg = TestDir() + "/r.svg",
                    json = TestDir() + "/r.json";
  WriteBytes(TestDir() + "/play.bin", Pattern(300000));
  const struct {
    const char* what;
    std::vector<std::string> card, args;
    bool interrupt;
    std::string title, facts, warning;
  } cases[] = {
      {"a recording",
       {},
       {"record", "c2h_0", file, "--size", "256Ki", "--chunk", "64Ki"},
       false,
       "kdma_perf record: c2h_0 (read) to " + file,
       "chunks of 64 KiB, 8 buffers; the card waits for a free buffer, the disk for data",
       ""},
      {"a replay",
       {},
       {"replay", TestDir() + "/play.bin", "h2c_0", "--chunk", "64Ki", "--buffers", "2"},
       false,
       "kdma_perf replay: " + TestDir() + "/play.bin to h2c_0 (write)",
       "chunks of 64 KiB, 2 buffers; the card waits for data, the disk for a free buffer",
       ""},
      {"Ctrl-C",
       {"--reads", "c2h_0=65536,65536,65536,hang"},
       {"record", "c2h_0", file, "--time", "1h", "--chunk", "64Ki"},
       true,
       "kdma_perf record: c2h_0 (read) to " + file,
       "chunks of 64 KiB, 8 buffers; the card waits for a free buffer, the disk for data",
       "(interrupted) after 196608 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--plot", svg, "--json", json});
    Child child = StartPerfChild(c.card, args);
    if (c.interrupt)
      ASSERT_TRUE(InterruptWhen(&child, OutputHolds("bytes\n"), SIGINT, kRequestSettleMs));
    else
      ASSERT_TRUE(FinishChild(&child));
    EXPECT_EQ(child.status, c.interrupt ? 1 : 0) << child.err;
    const std::string plot = ReadBytes(svg);
    EXPECT_EQ(plot.rfind("<svg ", 0), 0u);
    EXPECT_EQ(plot.substr(plot.size() - 7), "</svg>\n");
    for (const std::string& text :
         std::vector<std::string>{">" + c.title + "<", "; " + c.facts + "<",
                                  ">Throughput over the run<", ">Waits over the run<"})
      EXPECT_EQ(CountLinesWith(plot, text), 1u) << text;
    // Each side named in both panels' legends.
    const bool record = c.args[0] == "record";
    EXPECT_EQ(CountLinesWith(plot, record ? ">card: c2h_0 (read)<" : ">card: h2c_0 (write)<"), 2u);
    EXPECT_EQ(CountLinesWith(plot, ">disk: "), 2u);
    EXPECT_EQ(CountLinesWith(plot, "class=\"warning\""), c.interrupt ? 1u : 0u);
    if (c.interrupt) {
      EXPECT_EQ(CountLinesWith(plot, c.warning + "<"), 1u) << plot;
    }
    // Each side's rate and wait, a marker for each interval the JSON has.
    const size_t intervals = Document(json)["intervals"].size();
    ASSERT_GE(intervals, 1u);
    EXPECT_EQ(CountLinesWith(plot, "<circle class=\"mbps\""), 2 * intervals);
    EXPECT_EQ(CountLinesWith(plot, "<circle class=\"waited\""), 2 * intervals);
  }
}

// A recording played back into an h2c channel of the card's memory folder
// comes out as it went in, once per pass; through the cache and without.
TEST_F(Record, AReplayGivesBackTheRecordedBytes) {
  const std::string file = TestDir() + "/capture.bin";
  ASSERT_EQ(RunPerf({}, {"record", "c2h_0", file, "--size", "300000", "--chunk", "64Ki", "--quiet"})
                .status,
            0);
  const std::string recorded = ReadBytes(file);
  const struct {
    std::string loop, chunk;
    bool direct;
  } cases[] = {{"1", "64Ki", false}, {"2", "12288", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    const std::string memory = TestDir() + "/memory-" + c.chunk, json = TestDir() + "/p.json";
    std::vector<std::string> args = {"replay",  file,    "h2c_0",  "--loop", c.loop,
                                     "--chunk", c.chunk, "--json", json};
    if (c.direct) args.push_back("--direct");
    ToolRun run = RunPerf({"--memory-dir", memory}, args);
    EXPECT_EQ(run.status, 0) << run.err;
    const int passes = std::stoi(c.loop);
    std::string expected;
    for (int i = 0; i < passes; i++) expected += recorded;
    EXPECT_TRUE(ReadBytes(memory + "/h2c_0") == expected);
    EXPECT_EQ(CountLinesWith(run.out, "replay: " + file + " to h2c_0 (write) on " + DevicePath()),
              1u);
    EXPECT_EQ(CountLinesWith(run.out, "replay: PASS, " + std::to_string(expected.size()) +
                                          " bytes from " + file + ", passes " + c.loop + ", in "),
              1u)
        << run.out;
    Json doc = Document(json);
    EXPECT_EQ(doc["command"], "replay");
    EXPECT_EQ(doc["bytes"], expected.size());
    EXPECT_EQ(doc["passes"], passes);
    EXPECT_EQ(doc["disk"]["bytes"], expected.size());
  }
}

TEST_F(Record, AReplayStopsAtAFailedWriteOrAMissingFile) {
  const std::string file = TestDir() + "/capture.bin", json = TestDir() + "/p.json";
  WriteBytes(file, Pattern(40000));
  ToolRun run = RunPerf({"--writes", "h2c_0=4096,4096,e31"},
                        {"replay", file, "h2c_0", "--chunk", "4096", "--json", json, "--quiet"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: h2c_0, chunk 3: WriteFile failed with error 31 (the device failed the "
            "request) after 0 of 4096 bytes\n");
  Json doc = Document(json);
  EXPECT_EQ(doc["bytes"], 8192);
  EXPECT_EQ(doc["passes"], 0);
  EXPECT_EQ(doc["card"]["failed_requests"], 1);

  const std::string missing = TestDir() + "/nope.bin";
  run = RunPerf({}, {"replay", missing, "h2c_0", "--json", json});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "Error: cannot open " + missing + ": error 2 (the file or node does not exist)\n");
  EXPECT_EQ(Document(json)["error"],
            "cannot open " + missing + ": error 2 (the file or node does not exist)");
}

TEST_F(Record, UsageErrors) {
  const std::string hint = "Run with --help for more information.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"record", "c2h_0", "x.bin"}, "record needs --size or --time: how much to record"},
      {{"record", "c2h_0", "x.bin", "--size", "1Mi", "--time", "1"},
       "--size and --time cannot both be given"},
      {{"record", "h2c_0", "x.bin", "--size", "1Mi"},
       "NODE must be a c2h channel, c2h_N, not h2c_0"},
      {{"replay", "x.bin", "c2h_0"}, "NODE must be an h2c channel, h2c_N, not c2h_0"},
      {{"record", "c2h_0", "x.bin", "--size", "1Mi", "--direct", "--chunk", "1000"},
       "--direct needs a --chunk that is a multiple of 4096 bytes, not 1000"},
      {{"record", "c2h_0", "x.bin", "--size", "1Mi", "--buffers", "0"},
       "--buffers: 0 is not a whole number from 1 to 4096"},
      {{"record", "c2h_0", "-", "--size", "1Mi"},
       "FILE: - would be standard output, which record does not write; name a file (./- for "
       "one named -)"},
      {{"replay", "x.bin", "h2c_0", "--log", "./x.bin"},
       "FILE and --log name the same file, x.bin"},
      {{"record", "c2h_0", "x.bin", "--size", "1Mi", "--plot", "./x.bin"},
       "FILE and --plot name the same file, x.bin"},
      {{"record", "c2h_0", "x.bin", "--size", "1Mi", "--plot", "-", "--json", "-"},
       "only one of --json, --junit and --plot can be -"},
      {{"record", "c2h_0", "x.bin", "--size", "1Mi", "--interval", "0.0001"},
       "--interval: 0.0001 is shorter than 0.001 s, the shortest interval a line can mean"},
  };
  for (const auto& c : cases) {
    ToolRun run = RunPerf({}, c.first);
    EXPECT_EQ(run.status, 2) << c.second;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + c.second + "\n" + hint);
  }
  EXPECT_FALSE(FileExists("x.bin"));
}

}  // namespace
