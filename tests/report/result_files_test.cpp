// The one writer of result files: every document asked for is written
// whole, one not asked for (no path) is left alone, and those that could
// not be written are named in order for the program to say so.
#include "report/result_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_run.h"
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

TEST(ResultFiles, AnEarlierFileStaysUntilItsNewDocumentIsWhole) {
  const std::string path = TestDir() + "/kept.json";
  WriteBytes(path, "earlier\n");
  // The temporary name beside it cannot be made: the earlier file stays.
  ASSERT_EQ(mkdir((path + ".kdma-partial").c_str(), 0700), 0);
  EXPECT_FALSE(WriteTextFile(path, "new\n"));
  EXPECT_EQ(ReadBytes(path), "earlier\n");
  EXPECT_FALSE(CanWriteFile(path));
  ASSERT_EQ(rmdir((path + ".kdma-partial").c_str()), 0);
  EXPECT_TRUE(CanWriteFile(path));
  EXPECT_EQ(ReadBytes(path), "earlier\n");  // the check leaves it as it was
  EXPECT_TRUE(WriteTextFile(path, "new\n"));
  EXPECT_EQ(ReadBytes(path), "new\n");
  // A link is written through, and stays a link.
  const std::string link = TestDir() + "/link.json";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_TRUE(WriteTextFile(link, "through\n"));
  EXPECT_EQ(ReadBytes(path), "through\n");
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  // A device is written in place, never replaced.
  EXPECT_TRUE(WriteTextFile("/dev/null", "x"));
  EXPECT_FALSE(WriteTextFile("/dev/full", "x"));
  EXPECT_TRUE(CanWriteFile("/dev/null"));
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
