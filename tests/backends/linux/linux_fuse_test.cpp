// The Linux backend against a FUSE file system standing in for a driver:
// the pattern by offset, short reads, EIO, a loop of written bytes, and
// the cancel of a blocked read, which ends it where the driver answers the
// interrupt with EINTR and does not where the driver ignores it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backends/linux/fuse_bed.h"
#include "backends/linux/linux_backend.h"
#include "backends/linux/node_files.h"
#include "testkit/reference.h"

namespace {

const Backend& backend = LinuxBackend();

class LinuxFuse : public testing::Test {
 protected:
  // Mounts the nodes, or skips the test saying why it cannot.
  void Mount(const std::vector<std::string>& options) {
    std::string why = bed_.Start(options);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  std::string Node(const std::string& name) const { return bed_.Folder() + "/" + name; }

  // Declared first, so destroyed last: a request still waiting on the
  // daemon ends when the bed stops.
  ThreadRequest request_;
  FuseBed bed_;

  void TearDown() override { bed_.Stop(); }
};

TEST_F(LinuxFuse, PatternShortReadsAndErrors) {
  Mount({"--node", "card0_c2h_0=pattern", "--node", "card0_c2h_3=short", "--node",
         "card0_control=eio", "--short", "1000"});
  if (IsSkipped()) return;
  std::vector<uint8_t> bytes(4096);
  uint32_t error = 0, count = 0;

  NodeHandle pattern = backend.open(Node("card0_c2h_0").c_str(), false, &error);
  ASSERT_NE(pattern, kNoNode) << error;
  ASSERT_TRUE(backend.position(pattern, 0x1003, &error)) << error;
  ASSERT_TRUE(backend.read(pattern, bytes.data(), 4096, &count, &error)) << error;
  EXPECT_EQ(count, 4096u);
  std::vector<uint8_t> expected(4096 + 3);
  FillPattern(expected.data(), expected.size());
  EXPECT_EQ(bytes, std::vector<uint8_t>(expected.begin() + 3, expected.end()));
  backend.close(pattern);

  NodeHandle short_node = backend.open(Node("card0_c2h_3").c_str(), false, &error);
  ASSERT_NE(short_node, kNoNode) << error;
  ASSERT_TRUE(backend.read(short_node, bytes.data(), 4096, &count, &error)) << error;
  EXPECT_EQ(count, 1000u);
  backend.close(short_node);

  NodeHandle failing = backend.open(Node("card0_control").c_str(), false, &error);
  ASSERT_NE(failing, kNoNode) << error;
  EXPECT_FALSE(backend.read(failing, bytes.data(), 4096, &count, &error));
  EXPECT_EQ(error, 1117u);
  EXPECT_STREQ(LinuxLastErrorName(), "EIO");
  EXPECT_FALSE(backend.write(failing, bytes.data(), 4096, &count, &error));
  EXPECT_EQ(error, 1117u);
  backend.close(failing);
}

// What the h2c node is written, its c2h node reads back, in order.
TEST_F(LinuxFuse, LoopedPairReturnsWrittenBytes) {
  Mount({"--loop", "card0_h2c_0:card0_c2h_0"});
  if (IsSkipped()) return;
  uint32_t error = 0, count = 0;
  NodeHandle h2c = backend.open(Node("card0_h2c_0").c_str(), false, &error);
  NodeHandle c2h = backend.open(Node("card0_c2h_0").c_str(), false, &error);
  ASSERT_NE(h2c, kNoNode);
  ASSERT_NE(c2h, kNoNode);
  std::vector<uint8_t> sent(200000);
  for (size_t i = 0; i < sent.size(); i++) sent[i] = (uint8_t)(i * 7 + i / 256);
  ASSERT_TRUE(backend.write(h2c, sent.data(), (uint32_t)sent.size(), &count, &error)) << error;
  EXPECT_EQ(count, sent.size());
  std::vector<uint8_t> back(sent.size());
  for (uint32_t at = 0; at < back.size(); at += count) {
    ASSERT_TRUE(backend.read(c2h, back.data() + at, (uint32_t)back.size() - at, &count, &error))
        << error;
    ASSERT_GT(count, 0u);
  }
  EXPECT_EQ(back, sent);
  backend.close(h2c);
  backend.close(c2h);
}

// A driver that answers the interrupt: the cancel ends the read with 995.
TEST_F(LinuxFuse, CancelOfReadTheDriverInterruptsIsCancelled) {
  Mount({"--node", "card0_c2h_1=interrupt"});
  if (IsSkipped()) return;
  ASSERT_TRUE(request_.Start(backend, Node("card0_c2h_1"), 4096));
  ASSERT_TRUE(bed_.WaitForLog("pending read card0_c2h_1 0 4096", 5000)) << bed_.Log();
  ASSERT_TRUE(request_.CancelWithin(5000));
  ASSERT_TRUE(request_.EndsWithin(5000)) << bed_.Log();
  Moved moved = request_.Result();
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(moved.error, 995u);
  EXPECT_EQ(moved.error_name, "");
  EXPECT_TRUE(bed_.WaitForLog("interrupted read card0_c2h_1 0 4096", 1000)) << bed_.Log();
}

// A driver that sleeps through the interrupt: the read stays, however
// often the cancel is asked, until the driver answers (with EIO here) or
// its connection is aborted.
TEST_F(LinuxFuse, CancelOfReadTheDriverIgnoresStaysUntilAnswered) {
  const struct {
    bool abort;
    uint32_t error;
    const char* name;
  } ends[] = {{false, 1117, "EIO"}, {true, 1236, "ECONNABORTED"}};
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    // The request first, so destroyed last: the bed's end ends its read.
    ThreadRequest request;
    FuseBed bed;
    std::string why = bed.Start({"--node", "card0_c2h_2=stuck"});
    if (!why.empty()) GTEST_SKIP() << why;
    if (end.abort && !bed.CanAbort()) {
      printf("not checked: an aborted connection (no /sys/fs/fuse/connections here)\n");
      continue;
    }
    ASSERT_TRUE(request.Start(backend, bed.Folder() + "/card0_c2h_2", 4096));
    ASSERT_TRUE(bed.WaitForLog("pending read card0_c2h_2 0 4096", 5000)) << bed.Log();
    ASSERT_TRUE(request.CancelWithin(5000));
    EXPECT_FALSE(request.EndsWithin(300)) << "a read the driver does not end ended";
    for (int i = 0; i < 5; i++) EXPECT_TRUE(request.CancelWithin(0));
    EXPECT_FALSE(request.EndsWithin(100));
    if (end.abort)
      ASSERT_TRUE(bed.Abort());
    else
      bed.Answer();
    ASSERT_TRUE(request.EndsWithin(5000)) << bed.Log();
    Moved moved = request.Result();
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.error, end.error);
    EXPECT_EQ(moved.error_name, end.name);
  }
}

}  // namespace
