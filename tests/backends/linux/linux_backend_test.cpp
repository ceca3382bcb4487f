// The Linux backend on real kernel nodes: a card built of files, links to
// /dev/zero and /dev/null, a FIFO whose read blocks; discovery, the moves,
// the error numbers and the cancel of a blocked read.
#include "backends/linux/linux_backend.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/node_files.h"
#include "support/tool_run.h"
#include "testkit/files.h"

namespace {

using std::chrono::milliseconds;

const Backend& backend = LinuxBackend();

// Opens `path`; the test fails when it cannot.
NodeHandle OpenOrFail(const std::string& path) {
  uint32_t error = 0;
  NodeHandle node = backend.open(path.c_str(), false, &error);
  EXPECT_NE(node, kNoNode) << path << ": error " << error;
  return node;
}

Moved ReadAt(NodeHandle node, uint64_t offset, void* buffer, uint32_t size) {
  Moved moved;
  if (!backend.position(node, offset, &moved.error)) return moved;
  moved.ok = backend.read(node, buffer, size, &moved.count, &moved.error);
  return moved;
}

Moved WriteAt(NodeHandle node, uint64_t offset, const void* buffer, uint32_t size) {
  Moved moved;
  if (!backend.position(node, offset, &moved.error)) return moved;
  moved.ok = backend.write(node, buffer, size, &moved.count, &moved.error);
  return moved;
}

TEST(LinuxBackend, RecordNamesTheSystemsWays) {
  EXPECT_STREQ(backend.name, "linux");
  EXPECT_EQ(backend.node_separator, '_');
  EXPECT_FALSE(backend.names_ignore_case);
  EXPECT_EQ(backend.counter, nullptr);
  EXPECT_EQ(backend.host_buffer_limit, nullptr);
}

// Devices in natural order, whatever else the folder holds; the folder
// from KDMA_DEVICE_DIR, with or without a trailing slash.
TEST(LinuxBackend, DiscoveryListsEachPrefixOnceInNaturalOrder) {
  const std::string dir = TestDir();
  MakeFileCard(dir, "card10");
  MakeFileCard(dir, "card0");
  MakeZeroFile(dir + "/card2_user", 4096);  // one node is a device
  ASSERT_EQ(symlink("/dev/zero", (dir + "/card2_c2h_3").c_str()), 0);
  // Not devices: other names, a folder, a FIFO, a broken link.
  for (const char* name :
       {"card3_users", "card3_h2c_", "card3_c2h_x", "_user", "user", "card3_USER", "card3_h2c0"})
    MakeZeroFile(dir + "/" + name, 16);
  ASSERT_EQ(mkdir((dir + "/card4_user").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir + "/card5_c2h_0").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/nonexistent/node", (dir + "/card6_control").c_str()), 0);

  const std::vector<std::string> expected = {dir + "/card0", dir + "/card2", dir + "/card10"};
  for (const std::string& folder : {dir, dir + "/"}) {
    ScopedEnvironment environment("KDMA_DEVICE_DIR", folder);
    Enumeration found;
    backend.enumerate(&found);
    EXPECT_EQ(found.end, EnumerationEnd::kComplete) << folder;
    EXPECT_EQ(found.paths, expected) << folder;
  }
}

TEST(LinuxBackend, DiscoveryOfAnEmptyOrMissingFolder) {
  const std::string dir = TestDir();
  {
    ScopedEnvironment environment("KDMA_DEVICE_DIR", dir);
    Enumeration found;
    backend.enumerate(&found);
    EXPECT_EQ(found.end, EnumerationEnd::kComplete);
    EXPECT_TRUE(found.paths.empty());
  }
  {
    ScopedEnvironment environment("KDMA_DEVICE_DIR", dir + "/missing");
    Enumeration found;
    backend.enumerate(&found);
    EXPECT_EQ(found.end, EnumerationEnd::kCannotStart);
    EXPECT_EQ(found.error, 2u);
    EXPECT_TRUE(found.paths.empty());
  }
}

// Memory nodes as files: a write lands at its offset, a read returns it,
// and a read past the end completes short.
TEST(LinuxBackend, MemoryFileMovesAtOffsets) {
  const std::string dir = TestDir();
  MakeFileCard(dir, "card0");
  const std::string path = dir + "/card0_user";
  NodeHandle node = OpenOrFail(path);
  ASSERT_NE(node, kNoNode);

  const char bytes[] = "0123456789abcdef";
  Moved wrote = WriteAt(node, 0x1234, bytes, 16);
  EXPECT_TRUE(wrote.ok);
  EXPECT_EQ(wrote.count, 16u);
  char back[16] = {};
  Moved read = ReadAt(node, 0x1234, back, 16);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.count, 16u);
  EXPECT_EQ(std::string(back, 16), std::string(bytes, 16));

  Moved tail = ReadAt(node, (1 << 20) - 4, back, 16);
  EXPECT_TRUE(tail.ok);
  EXPECT_EQ(tail.count, 4u);
  Moved past = ReadAt(node, 1 << 20, back, 16);
  EXPECT_TRUE(past.ok);
  EXPECT_EQ(past.count, 0u);
  backend.close(node);

  const std::string file = ReadBytes(path);
  ASSERT_EQ(file.size(), 1u << 20);
  EXPECT_EQ(file.substr(0x1234, 16), std::string(bytes, 16));
  EXPECT_EQ(file.substr(0, 0x1234), std::string(0x1234, '\0'));
}

// Links to the kernel's own nodes: a whole read of zeros, a whole write
// taken, at any offset (lseek there always succeeds).
TEST(LinuxBackend, ChannelLinksToKernelNodesMoveWholeRequests) {
  const std::string dir = TestDir();
  MakeFileCard(dir, "card0");
  std::vector<uint8_t> buffer(1 << 20, 0xA5);
  NodeHandle c2h = OpenOrFail(dir + "/card0_c2h_0");
  NodeHandle h2c = OpenOrFail(dir + "/card0_h2c_0");
  ASSERT_NE(c2h, kNoNode);
  ASSERT_NE(h2c, kNoNode);
  Moved read = ReadAt(c2h, 0x10000, buffer.data(), (uint32_t)buffer.size());
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.count, buffer.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.size(), 0), buffer);
  Moved wrote = WriteAt(h2c, 0x10000, buffer.data(), (uint32_t)buffer.size());
  EXPECT_TRUE(wrote.ok);
  EXPECT_EQ(wrote.count, buffer.size());

  // More than one call moves (2,147,479,552 bytes): the request is still
  // taken whole. /dev/null never reads the pages, so they cost nothing.
  const size_t large = 2147479552u + 4097u;
  void* pages = mmap(nullptr, large, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  wrote = WriteAt(h2c, 0, pages, (uint32_t)large);
  EXPECT_TRUE(wrote.ok);
  EXPECT_EQ(wrote.count, large);
  munmap(pages, large);
  backend.close(c2h);
  backend.close(h2c);
}

// A stream node (a FIFO here) has no offsets: positioned at 0 it is used
// as it is, at any other offset it says it cannot be. In end-of-packet
// mode a read that returns short ends the packet: the next read completes
// empty without asking the node, and the one after asks it again.
TEST(LinuxBackend, AStreamIsPositionedAt0AndAShortReadEndsItsPacket) {
  const std::string path = TestDir() + "/card0_c2h_0";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int feeder = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feeder, 0);
  uint32_t error = 0;
  NodeHandle node = backend.open(path.c_str(), true, &error);
  ASSERT_NE(node, kNoNode) << error;
  EXPECT_FALSE(backend.position(node, 16, &error));
  EXPECT_EQ(error, 132u);
  EXPECT_STREQ(LinuxLastErrorName(), "ESPIPE");

  char bytes[256];
  ASSERT_EQ(write(feeder, "packet", 6), 6);
  Moved first = ReadAt(node, 0, bytes, sizeof bytes);
  EXPECT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.count, 6u);
  ASSERT_EQ(write(feeder, "next", 4), 4);
  Moved end = ReadAt(node, 0, bytes, sizeof bytes);
  EXPECT_TRUE(end.ok);
  EXPECT_EQ(end.count, 0u) << "the packet's end was not an empty completion";
  Moved next = ReadAt(node, 0, bytes, 4);
  EXPECT_TRUE(next.ok);
  ASSERT_EQ(next.count, 4u);
  EXPECT_EQ(std::string(bytes, 4), "next");
  backend.close(node);

  // Opened as usual, a short read is only short.
  node = OpenOrFail(path);
  ASSERT_EQ(write(feeder, "ab", 2), 2);
  EXPECT_EQ(ReadAt(node, 0, bytes, sizeof bytes).count, 2u);
  ASSERT_EQ(write(feeder, "cd", 2), 2);
  EXPECT_EQ(ReadAt(node, 0, bytes, sizeof bytes).count, 2u);
  backend.close(node);
  close(feeder);
}

// Failures the kernel gives on real paths and nodes: the number, and the
// system's name kept for verbose output.
TEST(LinuxBackend, FailuresOnRealNodes) {
  const std::string dir = TestDir();
  MakeFileCard(dir, "card0");
  uint32_t error = 0;

  const struct {
    std::string path;
    uint32_t error;
    const char* name;
  } opens[] = {
      {dir + "/card0_c2h_1", 2, "ENOENT"},
      // A folder on the way that is a file, a folder as a node: what
      // Windows says of the same paths.
      {dir + "/card0_user/c2h_0", 3, "ENOTDIR"},
      {dir, 5, "EISDIR"},
  };
  for (const auto& c : opens) {
    EXPECT_EQ(backend.open(c.path.c_str(), false, &error), kNoNode) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_STREQ(LinuxLastErrorName(), c.name) << c.path;
  }

  // A device node whose driver is not there (a major number left for
  // local use), where the system lets the test make one.
  const std::string driverless = dir + "/card0_c2h_2";
  if (mknod(driverless.c_str(), S_IFCHR | 0600, makedev(240, 77)) == 0) {
    EXPECT_EQ(backend.open(driverless.c_str(), false, &error), kNoNode);
    EXPECT_EQ(error, 1167u);
    EXPECT_STREQ(LinuxLastErrorName(), "ENXIO");
  } else {
    printf("not checked: a driverless device node (mknod: %s)\n", strerror(errno));
  }

  NodeHandle full = OpenOrFail("/dev/full");
  ASSERT_NE(full, kNoNode);
  char byte = 1;
  Moved wrote = WriteAt(full, 0, &byte, 1);
  EXPECT_FALSE(wrote.ok);
  EXPECT_EQ(wrote.error, 112u);
  EXPECT_STREQ(LinuxLastErrorName(), "ENOSPC");
  // An offset no file offset can hold: to Windows a negative one.
  EXPECT_FALSE(backend.position(full, UINT64_MAX, &error));
  EXPECT_EQ(error, 131u);
  EXPECT_STREQ(LinuxLastErrorName(), "EINVAL");
  backend.close(full);
}

// A node the user may not open: error 5. Root opens anything, so as root
// the open runs in a child that has given up root for the nobody user.
TEST(LinuxBackend, NodeTheUserMayNotOpenIsAccessDenied) {
  // A folder every user may enter, so the child meets the node's own mode.
  char folder[] = "/tmp/kdma-linux-access-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(chmod(folder, 0755), 0);
  const std::string open_node = std::string(folder) + "/card0_control";
  const std::string closed_node = std::string(folder) + "/card0_user";
  MakeZeroFile(open_node, 4096);
  MakeZeroFile(closed_node, 4096);
  ASSERT_EQ(chmod(open_node.c_str(), 0666), 0);
  ASSERT_EQ(chmod(closed_node.c_str(), 0000), 0);

  // What the opens give, as the child's exit status: each error's low byte.
  auto opens = [&]() {
    uint32_t error = 0;
    NodeHandle node = backend.open(open_node.c_str(), false, &error);
    if (node == kNoNode) return 100 + (int)(error & 0x7F);
    backend.close(node);
    if (backend.open(closed_node.c_str(), false, &error) != kNoNode) return 99;
    return (int)error;
  };
  int status;
  if (getuid() != 0) {
    status = opens();
  } else {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
          setresuid(nobody, nobody, nobody) != 0)
        _exit(98);
      _exit(opens());
    }
    int wait_status = 0;
    // The child only opens two files; a bound all the same.
    for (int waited = 0; waited < 500 && waitpid(child, &wait_status, WNOHANG) == 0; waited++)
      usleep(10000);
    if (waitpid(child, &wait_status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
    }
    ASSERT_TRUE(WIFEXITED(wait_status));
    status = WEXITSTATUS(wait_status);
  }
  EXPECT_EQ(status, 5) << "98: could not drop root; 99: the closed node opened; 100+: the "
                          "open one failed";
  unlink(open_node.c_str());
  unlink(closed_node.c_str());
  rmdir(folder);
}

// A reader blocked in the kernel on a FIFO named as a node; the reader
// always ends (a byte written to the FIFO wakes it) before the test does.
class LinuxCancel : public testing::Test {
 protected:
  void SetUp() override {
    path_ = TestDir() + "/card0_c2h_0";
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Read-write: the FIFO opens at once and a read waits for bytes.
    feeder_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feeder_, 0);
  }

  void TearDown() override {
    if (feeder_ < 0) return;
    if (!request_.EndsWithin(0)) {
      EXPECT_EQ(write(feeder_, "x", 1), 1);
    }
    close(feeder_);
  }

  std::string path_;
  int feeder_ = -1;
  ThreadRequest request_;
};

TEST_F(LinuxCancel, BlockedReadEndsCancelled) {
  ASSERT_TRUE(request_.Start(backend, path_, 64));
  ASSERT_TRUE(request_.CancelWithin(5000));
  ASSERT_TRUE(request_.EndsWithin(5000)) << "the cancelled read did not return";
  Moved moved = request_.Result();
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(moved.error, 995u);
  EXPECT_EQ(moved.count, 0u);
  EXPECT_EQ(moved.error_name, "") << "a cancel keeps no errno";

  // Its token is gone with its release; another thread's idle one finds
  // no request.
  uint32_t error = 0;
  EXPECT_FALSE(backend.cancel(request_.Token(), &error));
  EXPECT_EQ(error, 6u);
  ThreadToken idle = backend.this_thread();
  EXPECT_FALSE(backend.cancel(idle, &error));
  EXPECT_EQ(error, 1168u);
  backend.release_thread(idle);
}

// The cancel signal without a cancel asked (any signal that wakes the
// call) does not end the request: it is made again and gets its bytes.
TEST_F(LinuxCancel, SignalWithoutCancelIsRetried) {
  ASSERT_TRUE(request_.Start(backend, path_, 64));
  // Until the reader is in its read, a signal could land before it.
  std::this_thread::sleep_for(milliseconds(200));
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(pthread_kill(request_.Thread(), LinuxCancelSignal()), 0);
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_FALSE(request_.EndsWithin(0));
  ASSERT_EQ(write(feeder_, "kdma", 4), 4);
  ASSERT_TRUE(request_.EndsWithin(5000));
  Moved moved = request_.Result();
  EXPECT_TRUE(moved.ok) << moved.error;
  EXPECT_EQ(moved.count, 4u);
  EXPECT_EQ(std::string(request_.Bytes().begin(), request_.Bytes().begin() + 4), "kdma");
}

}  // namespace
