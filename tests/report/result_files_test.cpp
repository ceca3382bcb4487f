// The one writer of result files: every document asked for is written
// whole, one not asked for (no path) is left alone, and those that could
// not be written are named in order for the program to say so.
#include "report/result_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_run.h"
#include "sys/sys.h"
#include "testkit/files.h"

namespace {

TEST(ResultFiles, WrittenWholeOrNamedInOrder) {
  const std::string written = TestDir() + "/results.json";
  const std::string nowhere = TestDir() + "/no/such/folder/results.xml";
  std::vector<std::string> failed = {"left over"};
  EXPECT_FALSE(WriteResultDocuments(
      {{written, "{}\n"}, {"", "not asked for"}, {"/dev/full", "<x/>\n"}, {nowhere, "<y/>\n"}},
      &failed));
  EXPECT_EQ(failed, (std::vector<std::string>{"/dev/full", nowhere}));
  EXPECT_EQ(ReadBytes(written), "{}\n");

  EXPECT_TRUE(WriteResultDocuments({{written, "[]\n"}, {"", ""}}, &failed));
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(ReadBytes(written), "[]\n");
}

TEST(ResultFiles, ANamedPipesReaderGetsTheDocumentNotTheChecksEnd) {
  // The check before the run must not open the pipe: its reader would
  // take the close for the document's end, and the document would then
  // wait for a reader that has gone. The reader here reads as the writes
  // come, as one that ends at the end of the stream does; its end is
  // opened first, so that no open for writing waits.
  const std::string pipe = TestDir() + "/results.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int end_read = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(end_read, 0);
  std::string got;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    // Until a writer has come and gone with nothing left to read.
    for (;;) {
      pollfd wait = {end_read, POLLIN, 0};
      if (poll(&wait, 1, 10000) <= 0) break;
      char bytes[256];
      ssize_t n = read(end_read, bytes, sizeof bytes);
      if (n == 0) break;
      if (n > 0) got.append(bytes, (size_t)n);
    }
    ended = true;
  });
  EXPECT_TRUE(CanWriteFile(pipe));
  // The run between the check and the document: a reader the check
  // ended is gone by its end.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!ended && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(ended) << "the check ended the reader's stream";
  EXPECT_TRUE(WriteTextFile(pipe, "{}\n"));
  reader.join();
  close(end_read);
  EXPECT_EQ(got, "{}\n");

  // The live metrics, sent again each interval, wait for no reader: with
  // none, the snapshot goes nowhere, and the run goes on. (Should it wait,
  // a reader opened after a bound lets it go.)
  std::atomic<bool> sent{false}, returned{false};
  std::thread sender([&] {
    sent = WriteSnapshotFile(pipe, "{}\n");
    returned = true;
  });
  until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(returned) << "the snapshot waited for a reader";
  const int late_reader = returned ? -1 : open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  sender.join();
  if (late_reader >= 0) close(late_reader);
  EXPECT_TRUE(sent);

  // One the user may not write to is refused without being opened.
  const std::string closed = TestDir() + "/closed.fifo";
  ASSERT_EQ(mkfifo(closed.c_str(), 0400), 0);
  uint32_t error = 0;
  if (geteuid() != 0) {
    EXPECT_FALSE(CanWriteFile(closed, &error));
    EXPECT_EQ(error, 5u);
  }
}

// What a process writes into a file before the limit of its file size
// (SIGXFSZ ignored: the write past it fails with EFBIG), as a full disk
// lets it: run in a child, which ends with 0 when `body` holds.
bool HoldsUnderFileSizeLimit(rlim_t limit, const std::function<bool()>& body) {
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit bound = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &bound);
    _exit(body() ? 0 : 1);
  }
  int status = -1;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ResultFiles, AnEarlierFileStaysUntilItsNewDocumentIsWhole) {
  const std::string dir = TestDir();
  const std::string path = dir + "/kept.json";
  WriteBytes(path, "earlier\n");
  // A document the disk takes only part of: the earlier file stays, and
  // nothing of the new one is left beside it.
  const std::string large(64 * 1024, 'x');
  EXPECT_TRUE(HoldsUnderFileSizeLimit(16 * 1024, [&] { return !WriteTextFile(path, large); }));
  EXPECT_EQ(ReadBytes(path), "earlier\n");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"kept.json"}));
  EXPECT_TRUE(CanWriteFile(path));
  EXPECT_EQ(ReadBytes(path), "earlier\n");  // the check leaves it as it was
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"kept.json"}));
  EXPECT_TRUE(WriteTextFile(path, "new\n"));
  EXPECT_EQ(ReadBytes(path), "new\n");
  // A device is written in place, never replaced.
  EXPECT_TRUE(WriteTextFile("/dev/null", "x"));
  EXPECT_FALSE(WriteTextFile("/dev/full", "x"));
  EXPECT_TRUE(CanWriteFile("/dev/null"));
}

// A link planted where a document's new file might be made is never
// opened: neither the file it leads to nor the one it would make.
TEST(ResultFiles, APlantedLinkIsNeverWrittenThrough) {
  const std::string dir = TestDir();
  const std::string path = dir + "/out.json", victim = dir + "/victim";
  for (const std::string& planted : {victim, dir + "/made"}) {
    WriteBytes(victim, "123456789\n");
    ASSERT_EQ(symlink(planted.c_str(), (path + ".kdma-partial").c_str()), 0);
    EXPECT_TRUE(WriteTextFile(path, "{}\n")) << planted;
    EXPECT_EQ(ReadBytes(path), "{}\n") << planted;
    EXPECT_EQ(ReadBytes(victim), "123456789\n") << planted;
    EXPECT_FALSE(FileExists(dir + "/made")) << planted;
    // The system's own new file refuses the link, whatever it leads to.
    uint32_t error = 0;
    bool taken = false;
    EXPECT_EQ(SysCreateNewFile((path + ".kdma-partial").c_str(), &error, &taken), nullptr);
    EXPECT_TRUE(taken);
    EXPECT_EQ(ReadBytes(victim), "123456789\n") << planted;
    ASSERT_EQ(unlink((path + ".kdma-partial").c_str()), 0);
  }
}

// Runs writing one path at once each make their own new file: every write
// lands whole, and the file is always one of the documents.
TEST(ResultFiles, WritersOfOnePathAtOnceEachLandWhole) {
  const std::string path = TestDir() + "/shared.json";
  const std::string one(256 * 1024, 'a'), other(128 * 1024, 'b');
  std::atomic<int> failed{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 100; i++)
      if (!WriteTextFile(path, text)) failed++;
  };
  std::thread first(writer, one), second(writer, other);
  first.join();
  second.join();
  EXPECT_EQ(failed.load(), 0);
  const std::string got = ReadBytes(path);
  EXPECT_TRUE(got == one || got == other) << got.size() << " bytes";
  EXPECT_EQ(Names(TestDir()), (std::vector<std::string>{"shared.json"}));
}

// A link is written through to the file it leads to, which keeps its
// owner and mode; a dangling one makes the file it names; a loop is
// refused.
TEST(ResultFiles, ALinkIsWrittenThroughToItsTarget) {
  const std::string dir = TestDir();
  ASSERT_EQ(mkdir((dir + "/results").c_str(), 0700), 0);
  const std::string target = dir + "/results/run.json";
  WriteBytes(target, "earlier\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
  }
  // A chain of two, the second relative to its own folder.
  ASSERT_EQ(symlink("run.json", (dir + "/results/latest").c_str()), 0);
  ASSERT_EQ(symlink("results/latest", (dir + "/link.json").c_str()), 0);
  EXPECT_TRUE(CanWriteFile(dir + "/link.json"));
  EXPECT_TRUE(WriteTextFile(dir + "/link.json", "through\n"));
  EXPECT_EQ(ReadBytes(target), "through\n");
  struct stat info;
  ASSERT_EQ(lstat((dir + "/link.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(lstat((dir + "/results/latest").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
  }
  EXPECT_EQ(Names(dir + "/results"), (std::vector<std::string>{"latest", "run.json"}));

  ASSERT_EQ(symlink("results/new.json", (dir + "/dangling.json").c_str()), 0);
  EXPECT_TRUE(WriteTextFile(dir + "/dangling.json", "made\n"));
  EXPECT_EQ(ReadBytes(dir + "/results/new.json"), "made\n");
  ASSERT_EQ(lstat((dir + "/dangling.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));

  ASSERT_EQ(symlink("loop.b", (dir + "/loop.a").c_str()), 0);
  ASSERT_EQ(symlink("loop.a", (dir + "/loop.b").c_str()), 0);
  uint32_t error = 0;
  EXPECT_FALSE(CanWriteFile(dir + "/loop.a", &error));
  EXPECT_EQ(error, 1921u);
  EXPECT_FALSE(WriteTextFile(dir + "/loop.a", "x"));
}

// A name of one of the process's descriptors is that descriptor: written
// where it stands, the file behind it neither replaced nor truncated.
TEST(ResultFiles, ADescriptorsNameIsWrittenWhereItStands) {
  const std::string path = TestDir() + "/out.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "lines\n", 6), 6);
  struct stat before, after;
  ASSERT_EQ(fstat(fd, &before), 0);
  const std::string n = std::to_string(fd);
  for (const std::string& name : {"/dev/fd/" + n, "/proc/self/fd/" + n}) {
    EXPECT_TRUE(CanWriteFile(name)) << name;
    EXPECT_TRUE(WriteTextFile(name, name + "\n")) << name;
  }
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadBytes(path), "lines\n/dev/fd/" + n + "\n/proc/self/fd/" + n + "\n");
  EXPECT_TRUE(SameResultFile("/dev/fd/" + n, "/proc/self/fd/" + n));
  EXPECT_FALSE(SameResultFile("/dev/fd/" + n, "-"));
  EXPECT_TRUE(SameResultFile("/dev/stdout", "-"));
  EXPECT_TRUE(NamesStandardOutput("/dev/stdout"));
  EXPECT_TRUE(NamesStandardOutput("/proc/self/fd/1"));
  EXPECT_FALSE(NamesStandardOutput("/dev/fd/" + n));
  close(fd);
  // One open for reading only cannot take a document.
  const int reading = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  uint32_t error = 0;
  EXPECT_FALSE(CanWriteFile("/dev/fd/" + std::to_string(reading), &error));
  EXPECT_EQ(error, 5u);
  close(reading);
}

// Why a path cannot take a document, as the Win32 number of the reason.
TEST(ResultFiles, APathThatCannotBeWrittenSaysWhy) {
  const std::string dir = TestDir();
  WriteBytes(dir + "/plain", "x");
  const struct {
    std::string path;
    uint32_t error;
  } cases[] = {
      {dir + "/no folder/x.json", 3},
      {dir + "/plain/x.json", 3},  // a file where a folder should be
      {dir, 5},                    // a folder
  };
  for (const auto& c : cases) {
    uint32_t error = 0;
    EXPECT_FALSE(CanWriteFile(c.path, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  uint32_t error = 1;
  EXPECT_TRUE(CanWriteFile(dir + "/x.json", &error));
  EXPECT_EQ(error, 0u);
}

TEST(ResultFiles, OneFileReachedTwoWaysIsTheSameFile) {
  const std::string dir = TestDir();
  EXPECT_TRUE(SameResultFile("-", "-"));
  EXPECT_TRUE(SameResultFile(dir + "/a", dir + "/./a"));
  EXPECT_TRUE(SameResultFile(dir + "/a", dir + "/b/../a"));
  EXPECT_FALSE(SameResultFile(dir + "/a", dir + "/b"));
  EXPECT_FALSE(SameResultFile(dir + "/a", "-"));
  WriteBytes(dir + "/c", "");
  ASSERT_EQ(link((dir + "/c").c_str(), (dir + "/d").c_str()), 0);
  EXPECT_TRUE(SameResultFile(dir + "/c", dir + "/d"));
  // Relative names of a file not there yet, from the current folder.
  EXPECT_TRUE(SameResultFile("kdma-not-there.json", "./kdma-not-there.json"));
  EXPECT_TRUE(SameResultFile("kdma-not-there.json", "sub/../kdma-not-there.json"));
  EXPECT_FALSE(SameResultFile("kdma-not-there.json", "kdma-not-there.csv"));
}

}  // namespace
