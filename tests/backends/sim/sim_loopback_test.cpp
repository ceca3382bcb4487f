// The simulated card's loopback (--loopback H2C=C2H): what the h2c channel
// takes, the c2h channel delivers in order through a bounded buffer; reads
// return what is there, writes wait for room, and both waits end when
// CancelSynchronousIo names their thread. Also the stuck cell of a memory
// node (--corrupt on user).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backends/sim/sim_fixture.h"
#include "backends/sim/sim_queue.h"
// The Windows backend's node record as the simulated card's build has it.
#define KDMA_WIN32_ON_SIM
#include "backends/win32/win32_node.h"
#include "support/transcript.h"

namespace {

using namespace sim;

HANDLE OpenNode(const std::string& node) { return SimOpenNode(node); }

std::vector<uint8_t> Bytes(unsigned start, unsigned count) {
  std::vector<uint8_t> bytes;
  for (unsigned i = 0; i < count; i++) bytes.push_back((uint8_t)(start + 3 * i));
  return bytes;
}

struct Done {
  bool ok = false;
  DWORD error = 0;
  DWORD count = 0;
  std::vector<uint8_t> bytes;
};

Done Read(HANDLE handle, DWORD request) {
  Done done;
  done.bytes.assign(request, 0xEE);
  SetLastError(0);
  done.ok = ReadFile(handle, done.bytes.data(), request, &done.count, nullptr) != FALSE;
  done.error = done.ok ? 0 : GetLastError();
  done.bytes.resize(done.count);
  return done;
}

Done Write(HANDLE handle, const std::vector<uint8_t>& bytes) {
  Done done;
  SetLastError(0);
  done.ok = WriteFile(handle, bytes.data(), (DWORD)bytes.size(), &done.count, nullptr) != FALSE;
  done.error = done.ok ? 0 : GetLastError();
  return done;
}

// Cancels the request of thread `id` once it is blocked in the card: the
// cancel finds no request until then. Bounded by a count of tries.
bool CancelOnceBlocked(DWORD id) {
  for (long tries = 0; tries < 100000000L; tries++) {
    if (CancelSynchronousIo(OpenThread(THREAD_TERMINATE, FALSE, id))) return true;
    std::this_thread::yield();
  }
  return false;
}

using SimLoopback = SimFixture;

TEST_F(SimLoopback, ReadsReturnWhatWasWrittenInOrderAndWhatIsThere) {
  Card({"--loopback", "h2c_1=c2h_2"});
  HANDLE h2c = OpenNode("h2c_1"), c2h = OpenNode("c2h_2");
  ASSERT_NE(h2c, INVALID_HANDLE_VALUE);
  ASSERT_NE(c2h, INVALID_HANDLE_VALUE);
  Done w = Write(h2c, Bytes(0, 10));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.count, 10u);
  w = Write(h2c, Bytes(30, 5));
  EXPECT_EQ(w.count, 5u);
  // At most the request; what is there when more is asked.
  Done r = Read(c2h, 4);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, Bytes(0, 4));
  r = Read(c2h, 100);
  EXPECT_TRUE(r.ok);
  std::vector<uint8_t> rest = Bytes(12, 6);
  std::vector<uint8_t> second = Bytes(30, 5);
  rest.insert(rest.end(), second.begin(), second.end());
  EXPECT_EQ(r.bytes, rest);
  // The other channels are as ever: c2h_0 the pattern, h2c_0 a sink.
  HANDLE c2h0 = OpenNode("c2h_0");
  r = Read(c2h0, 3);
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0, 1, 2}));
  CloseHandle(c2h0);
  CloseHandle(h2c);
  CloseHandle(c2h);
}

TEST_F(SimLoopback, AWriteWaitsForRoomAndReadsCrossTheBuffersEnd) {
  Card({"--loopback", "h2c_0=c2h_0", "--loopback-depth", "16"});
  HANDLE h2c = OpenNode("h2c_0"), c2h = OpenNode("c2h_0");
  const std::vector<uint8_t> sent = Bytes(7, 100);
  Done w;
  std::thread writer([&] { w = Write(h2c, sent); });
  std::vector<uint8_t> got;
  size_t largest = 0;
  while (got.size() < sent.size()) {
    Done r = Read(c2h, 64);
    ASSERT_TRUE(r.ok);
    ASSERT_GE(r.count, 1u);
    largest = std::max<size_t>(largest, r.count);
    got.insert(got.end(), r.bytes.begin(), r.bytes.end());
  }
  writer.join();
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.count, 100u);  // complete once every byte is in
  EXPECT_EQ(got, sent);
  EXPECT_LE(largest, 16u);  // never more than the buffer holds
  CloseHandle(h2c);
  CloseHandle(c2h);
}

TEST_F(SimLoopback, WaitsEndWhenCancelled) {
  Card({"--loopback", "h2c_0=c2h_0", "--loopback-depth", "8"});
  HANDLE h2c = OpenNode("h2c_0"), c2h = OpenNode("c2h_0");
  struct Case {
    const char* name;
    bool read;
  } cases[] = {{"a read of an empty buffer", true}, {"a write to a full buffer", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.read) {
      ASSERT_EQ(Write(h2c, Bytes(0, 8)).count, 8u);
    }
    Done done;
    std::atomic<DWORD> id{0};
    std::thread blocked([&] {
      id = GetCurrentThreadId();
      done = c.read ? Read(c2h, 4) : Write(h2c, Bytes(0, 4));
    });
    // The card's thread ids are its own: the thread gives its id first.
    while (id.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(CancelOnceBlocked(id.load()));
    blocked.join();
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.error, (DWORD)kErrorOperationAborted);
    EXPECT_EQ(done.count, 0u);
    if (!c.read) {
      // The buffer holds what the first write put in, and no more.
      Done r = Read(c2h, 64);
      EXPECT_EQ(r.bytes, Bytes(0, 8));
    }
  }
  CloseHandle(h2c);
  CloseHandle(c2h);
}

TEST_F(SimLoopback, ACorruptedByteOfTheLoopedStreamCountsItsOffsetInTheStream) {
  Card({"--loopback", "h2c_0=c2h_0", "--corrupt", "c2h_0=12:0xee"});
  HANDLE h2c = OpenNode("h2c_0"), c2h = OpenNode("c2h_0");
  Write(h2c, Bytes(0, 20));
  EXPECT_EQ(Read(c2h, 8).bytes, Bytes(0, 8));
  std::vector<uint8_t> expected = Bytes(24, 12);
  expected[4] = 0xee;
  EXPECT_EQ(Read(c2h, 12).bytes, expected);
  CloseHandle(h2c);
  CloseHandle(c2h);
}

TEST_F(SimLoopback, AStuckCellOfAMemoryNodeReadsAsItsValue) {
  Card({"--corrupt", "user=0x1001:0x5a"});
  HANDLE user = OpenNode("user");
  LARGE_INTEGER at;
  at.QuadPart = 0x1000;
  ASSERT_TRUE(SetFilePointerEx(user, at, nullptr, FILE_BEGIN));
  EXPECT_EQ(Write(user, Bytes(1, 4)).count, 4u);
  ASSERT_TRUE(SetFilePointerEx(user, at, nullptr, FILE_BEGIN));
  std::vector<uint8_t> expected = Bytes(1, 4);
  expected[1] = 0x5a;
  EXPECT_EQ(Read(user, 4).bytes, expected);
  // What was written stays written: only the read is off.
  EXPECT_EQ(sim::NodeContents(0, "user")[0x1001], 4);
  CloseHandle(user);
}

// Queued on one thread, as a loopback at a depth above 1 queues them: a
// read submitted before the write that gives its bytes is in flight, not
// a wait inside its submission; it completes once they are there, whole,
// and reads complete in the order of submission. A read still waiting
// when cancelled fails with 995.
TEST_F(SimLoopback, QueuedReadsWaitInFlightForTheWritesBytes) {
  Card({"--loopback", "h2c_0=c2h_0"});
  HANDLE h2c = OpenNode("h2c_0"), c2h = OpenNode("c2h_0");
  const BackendQueue& queue = kSimQueue;
  uint32_t error = 0;
  std::string why;
  // The nodes as the Windows backend's record holds them, which the card's
  // queue takes.
  Win32Node c2h_node{c2h, "", kSimNormal}, h2c_node{h2c, "", kSimNormal};
  QueueHandle reads = queue.open((NodeHandle)&c2h_node, 4, &error, &why);
  QueueHandle writes = queue.open((NodeHandle)&h2c_node, 4, &error, &why);
  ASSERT_NE(reads, kNoQueue);
  ASSERT_NE(writes, kNoQueue);
  std::vector<uint8_t> got[3] = {std::vector<uint8_t>(8, 0xEE), std::vector<uint8_t>(8, 0xEE),
                                 std::vector<uint8_t>(8, 0xEE)};
  // The submissions on a thread of their own: should one wait for the
  // bytes, the test cancels it after a bound and fails, rather than hang.
  std::atomic<bool> submitted{false};
  std::atomic<DWORD> id{0};
  std::thread submitter([&] {
    id = GetCurrentThreadId();
    for (uint64_t tag = 0; tag < 2; tag++)
      EXPECT_TRUE(queue.submit(reads, false, got[tag].data(), 8, 0, tag, &error));
    submitted = true;
  });
  for (int waited = 0; !submitted && waited < 5000; waited++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(submitted) << "a submission waited for the card's bytes";
  if (!submitted) CancelOnceBlocked(id);
  submitter.join();
  QueueCompletion done[4];
  EXPECT_EQ(queue.reap(reads, done, 4, 10, &error), 0);  // nothing written yet
  const std::vector<uint8_t> first = Bytes(0, 8), second = Bytes(100, 8);
  ASSERT_TRUE(queue.submit(writes, true, (void*)first.data(), 8, 0, 0, &error));
  ASSERT_TRUE(queue.submit(writes, true, (void*)second.data(), 8, 8, 1, &error));
  int written = 0;
  for (int tries = 0; written < 2 && tries < 100; tries++)
    written += queue.reap(writes, done + written, 4 - written, 10, &error);
  ASSERT_EQ(written, 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_TRUE(done[i].done);
    EXPECT_EQ(done[i].reported, 8u);
  }
  std::vector<uint64_t> tags;
  for (int tries = 0; tags.size() < 2 && tries < 100; tries++) {
    int n = queue.reap(reads, done, 4, 10, &error);
    for (int i = 0; i < n; i++) {
      EXPECT_TRUE(done[i].done);
      EXPECT_EQ(done[i].reported, 8u);
      tags.push_back(done[i].tag);
    }
  }
  EXPECT_EQ(tags, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(got[0], first);
  EXPECT_EQ(got[1], second);
  ASSERT_TRUE(queue.submit(reads, false, got[2].data(), 8, 16, 2, &error));
  EXPECT_TRUE(queue.cancel(reads, 0, true, &error));
  ASSERT_EQ(queue.reap(reads, done, 4, 10, &error), 1);
  EXPECT_FALSE(done[0].done);
  EXPECT_EQ(done[0].error, 995u);
  queue.close(reads);
  queue.close(writes);
  CloseHandle(h2c);
  CloseHandle(c2h);
}

TEST_F(SimLoopback, BadLoopbackOptions) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--loopback", "c2h_0=h2c_0"},
       "kdma_sim: bad card option --loopback c2h_0=h2c_0: expected H2C=C2H, an h2c node and a "
       "c2h node, each in one loopback"},
      {{"--loopback", "h2c_0=user"},
       "kdma_sim: bad card option --loopback h2c_0=user: expected H2C=C2H, an h2c node and a "
       "c2h node, each in one loopback"},
      {{"--loopback", "h2c_0=c2h_0", "--loopback", "h2c_1=c2h_0"},
       "kdma_sim: bad card option --loopback h2c_1=c2h_0: expected H2C=C2H, an h2c node and a "
       "c2h node, each in one loopback"},
      {{"--loopback-depth", "0"},
       "kdma_sim: bad card option --loopback-depth 0: expected a byte count from 1 to 4Gi"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(sim::SetUpFromOptions(c.first, &error));
    EXPECT_EQ(error, c.second);
  }
}

}  // namespace
