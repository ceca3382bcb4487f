// The simulated driver's overlapped requests and completion ports, through
// the calls the Windows backend's queue makes: what each call refuses, the
// time each completion comes at on the simulated clock, a memory space at
// each request's own offset, hanging and stuck requests and their cancel,
// and a node whose driver completes its requests in the call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_fixture.h"

namespace {

using namespace sim;

constexpr DWORD kOverlapped = kSimNormal | FILE_FLAG_OVERLAPPED;
constexpr ULONG_PTR kKey = 0x5eed;

class SimOverlapped : public SimFixture {
 protected:
  void TearDown() override {
    if (port_) CloseHandle(port_);
    for (HANDLE node : nodes_) CloseHandle(node);
    SimFixture::TearDown();
  }

  // The node opened for overlapped requests and joined to a port.
  HANDLE OpenQueued(const std::string& node) {
    HANDLE handle = SimOpenNode(node, kOverlapped);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    nodes_.push_back(handle);
    port_ = CreateIoCompletionPort(handle, nullptr, kKey, 1);
    EXPECT_NE(port_, nullptr);
    return handle;
  }

  OVERLAPPED* At(size_t index, uint64_t offset = 0) {
    OVERLAPPED* request = &requests_[index];
    memset(request, 0, sizeof *request);
    request->Offset = (DWORD)offset;
    request->OffsetHigh = (DWORD)(offset >> 32);
    return request;
  }

  // What the port gives back within `ms`.
  struct Dequeued {
    BOOL ok;
    DWORD error;
    DWORD bytes;
    OVERLAPPED* overlapped;
  };
  Dequeued Next(DWORD ms) {
    Dequeued got = {FALSE, 0, 0, nullptr};
    ULONG_PTR key = 0;
    got.ok = GetQueuedCompletionStatus(port_, &got.bytes, &key, &got.overlapped, ms);
    got.error = got.ok ? 0 : GetLastError();
    if (got.overlapped) {
      EXPECT_EQ(key, kKey);
    }
    return got;
  }

  HANDLE port_ = nullptr;
  std::vector<HANDLE> nodes_;
  OVERLAPPED requests_[4];
};

TEST_F(SimOverlapped, EachCallRefusesWhatItCannotServe) {
  HANDLE plain = SimOpenNode("c2h_0");
  nodes_.push_back(plain);
  HANDLE unjoined = SimOpenNode("c2h_1", kOverlapped);
  nodes_.push_back(unjoined);
  uint8_t buffer[16];
  DWORD got = 0;
  OVERLAPPED request;
  memset(&request, 0, sizeof request);
  const struct {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"an OVERLAPPED on a node opened without the flag",
       [&] { return ReadFile(plain, buffer, sizeof buffer, nullptr, &request); },
       kErrorInvalidParameter},
      {"no OVERLAPPED on a node opened with it",
       [&] { return ReadFile(unjoined, buffer, sizeof buffer, &got, nullptr); },
       kErrorInvalidParameter},
      {"an overlapped request on a node joined to no port",
       [&] { return WriteFile(unjoined, buffer, sizeof buffer, nullptr, &request); },
       kErrorInvalidParameter},
      {"a port for a node opened without the flag",
       [&] { return (BOOL)(CreateIoCompletionPort(plain, nullptr, kKey, 1) != nullptr); },
       kErrorInvalidParameter},
      {"a cancel with nothing in flight", [&] { return CancelIoEx(unjoined, nullptr); },
       kErrorNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.call(), FALSE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A port with nothing in flight: a bounded wait, then nothing.
  OpenQueued("c2h_2");
  Dequeued none = Next(20);
  EXPECT_EQ(none.ok, FALSE);
  EXPECT_EQ(none.error, WAIT_TIMEOUT);
  EXPECT_EQ(none.overlapped, nullptr);
}

TEST_F(SimOverlapped, CompletionsComeAtTheirTimeOneDataPhaseAfterAnother) {
  // 5 us of latency each from its submission, 0.512 us of data each after
  // the previous one's: due at 5.512, 6.024 and 6.536 us.
  Card({"--rate", "8000", "--latency-us", "5"});
  HANDLE node = OpenQueued("c2h_0");
  std::vector<uint8_t> buffers[3];
  for (size_t i = 0; i < 3; i++) {
    buffers[i].assign(4096, 0xEE);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(node, buffers[i].data(), 4096, nullptr, At(i)));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  // None is due yet: a call without a wait takes none.
  EXPECT_EQ(Next(0).error, WAIT_TIMEOUT);
  const int64_t due_ps[] = {5512000, 6024000, 6536000};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    Dequeued done = Next(1000);
    EXPECT_EQ(done.ok, TRUE);
    EXPECT_EQ(done.bytes, 4096u);
    EXPECT_EQ(done.overlapped, &requests_[i]);
    EXPECT_EQ(SimBackend().counter(), due_ps[i]);
    EXPECT_EQ(buffers[i][0], 0);
    EXPECT_EQ(buffers[i][4095], 0xFF);
  }
}

TEST_F(SimOverlapped, AMemorySpaceIsAtEachRequestsOwnOffset) {
  HANDLE node = OpenQueued("user");
  std::vector<uint8_t> written = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> at_100(8, 0xEE), at_96(8, 0xEE);
  EXPECT_FALSE(WriteFile(node, written.data(), 8, nullptr, At(0, 100)));
  EXPECT_FALSE(ReadFile(node, at_100.data(), 8, nullptr, At(1, 100)));
  EXPECT_FALSE(ReadFile(node, at_96.data(), 8, nullptr, At(2, 96)));
  for (int i = 0; i < 3; i++) EXPECT_EQ(Next(1000).ok, TRUE);
  EXPECT_EQ(at_100, written);
  EXPECT_EQ(at_96, std::vector<uint8_t>({0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST_F(SimOverlapped, AHangWaitsForItsCancelAStuckOneNeverComes) {
  Card({"--reads", "c2h_0=hang,stuck,64"});
  HANDLE node = OpenQueued("c2h_0");
  std::vector<uint8_t> buffer(3 * 64);
  for (size_t i = 0; i < 3; i++)
    EXPECT_FALSE(ReadFile(node, buffer.data() + 64 * i, 64, nullptr, At(i)));
  Dequeued answered = Next(1000);
  EXPECT_EQ(answered.ok, TRUE);
  EXPECT_EQ(answered.overlapped, &requests_[2]);
  EXPECT_EQ(Next(20).error, WAIT_TIMEOUT);
  EXPECT_TRUE(CancelIoEx(node, nullptr));
  Dequeued cancelled = Next(1000);
  EXPECT_EQ(cancelled.ok, FALSE);
  EXPECT_EQ(cancelled.error, kErrorOperationAborted);
  EXPECT_EQ(cancelled.overlapped, &requests_[0]);
  Dequeued stuck = Next(20);
  EXPECT_EQ(stuck.error, WAIT_TIMEOUT);
  EXPECT_EQ(stuck.overlapped, nullptr);
  // The stuck request is still the driver's: asked to end, it is found.
  EXPECT_TRUE(CancelIoEx(node, &requests_[1]));
  EXPECT_EQ(Next(20).error, WAIT_TIMEOUT);
}

TEST_F(SimOverlapped, ADriverThatDoesNotPendCompletesInTheCall) {
  // Done in the call: TRUE, and its completion queued all the same; failed
  // in the call: FALSE with its error, and nothing queued.
  Card({"--no-pend", "c2h_0", "--reads", "c2h_0=100,e21"});
  HANDLE node = OpenQueued("c2h_0");
  std::vector<uint8_t> buffer(256);
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(node, buffer.data(), 256, &got, At(0)));
  EXPECT_EQ(got, 100u);
  Dequeued done = Next(0);
  EXPECT_EQ(done.ok, TRUE);
  EXPECT_EQ(done.bytes, 100u);
  EXPECT_EQ(done.overlapped, &requests_[0]);
  SetLastError(0);
  EXPECT_FALSE(ReadFile(node, buffer.data(), 256, nullptr, At(1)));
  EXPECT_EQ(GetLastError(), 21u);
  EXPECT_EQ(Next(20).error, WAIT_TIMEOUT);
}

}  // namespace
