// The simulated card's own contract, through the file API the tool calls:
// the loopback pattern across partial completions, packets, corrupted bytes,
// node names, the errors 2, 32, 131 and 6, scripted completions and the
// simulated link; then kdma_sim's card options and trace.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_fixture.h"
#include "core/host_buffer.h"
#include "support/file_card.h"
#include "support/tool_run.h"
#include "support/transcript.h"

namespace {

using namespace sim;

constexpr DWORD kNormal = kSimNormal;
constexpr DWORD kEop = kSimEop;

// The outcome of one ReadFile. bytes is cut to the count the call reported, on failure too, so a
// failed read that claims data shows up as nonempty bytes.
struct Completed {
  bool ok;
  DWORD error;  // when not ok
  std::vector<uint8_t> bytes;
};

// The value is cut to a byte, so the pattern wraps past 255: Pattern(250, 10) is 250 to 255, then
// 0 to 3. That lets a step name its start as a plain offset into the transfer.
std::vector<uint8_t> Pattern(unsigned start, unsigned count) {
  std::vector<uint8_t> bytes;
  for (unsigned i = 0; i < count; i++) bytes.push_back((uint8_t)(start + i));
  return bytes;
}

HANDLE Open(const std::string& path, DWORD attributes = kNormal) {
  return SimOpen(path, attributes);
}
// Takes the node name alone. Tests that need the second device, or a path spelled in another way,
// build the whole path and go through Open.
HANDLE OpenNode(const std::string& node, DWORD attributes = kNormal) {
  return SimOpenNode(node, attributes);
}

// Checks the call's bookkeeping on each read, whatever the test is about. The buffer has 64 spare
// bytes of 0xEE after the request, and the first of them must survive. The count starts at 12345,
// so for the small requests used here a call that never sets it fails the check against the
// request.
Completed Read(HANDLE handle, DWORD request) {
  std::vector<uint8_t> buffer(request + 64, 0xEE);
  DWORD got = 12345;
  Completed done;
  // Cleared so that an error left by an earlier call can't pass for this one's.
  SetLastError(0);
  done.ok = ReadFile(handle, buffer.data(), request, &got, nullptr) != FALSE;
  done.error = done.ok ? 0 : GetLastError();
  EXPECT_LE(got, request) << "reported more than was asked for";
  EXPECT_EQ(buffer[request], 0xEE) << "wrote past the request";
  buffer.resize(got);
  done.bytes = buffer;
  return done;
}

// Returns the count the call reported, even when it failed; starting from 12345 shows a call that
// left it unset. It doesn't compare the count with the size, because one script reports more than
// was given. The last error is left for the caller to read right after.
DWORD Write(HANDLE handle, const std::vector<uint8_t>& bytes, bool* ok = nullptr) {
  DWORD taken = 12345;
  BOOL done = WriteFile(handle, bytes.data(), (DWORD)bytes.size(), &taken, nullptr);
  if (ok) *ok = done != FALSE;
  return taken;
}

bool Seek(HANDLE handle, int64_t offset) { return SimSeek(handle, offset); }

using SimCard = SimFixture;

// One read request and what the card gives back: `count` pattern bytes
// from `start`, or a failure with `error`.
struct Step {
  DWORD request;
  unsigned start;
  unsigned count;
  // 0 means the read must succeed. With any other value start and count are not looked at, and the
  // read must give no bytes.
  DWORD error;
};

// Runs the steps in order on one handle. Each depends on the transfer, packet and script state the
// ones before it left, so a step can't be moved, added or dropped without working out the later
// starts again.
void ExpectSteps(HANDLE handle, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); i++) {
    const Step& step = steps[i];
    Completed done = Read(handle, step.request);
    if (step.error) {
      EXPECT_FALSE(done.ok) << "request " << i;
      EXPECT_EQ(done.error, step.error) << "request " << i;
      EXPECT_TRUE(done.bytes.empty()) << "request " << i;
    } else {
      EXPECT_TRUE(done.ok) << "request " << i;
      EXPECT_EQ(done.bytes, Pattern(step.start, step.count)) << "request " << i;
    }
  }
}

// A completion that is short but not empty leaves the transfer open, and the next request goes on
// where it stopped: 250 of 300, then 2 of the 50 left, so the third asks for 48. A full, empty or
// failed completion ends the transfer and the pattern starts again at 0.
TEST_F(SimCard, PatternContinuesAfterPartialCompletionsOnly) {
  Card({"--reads", "c2h_0=250,2,0,5,e31,4"});
  HANDLE handle = OpenNode("c2h_0");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ExpectSteps(handle, {
                          {300, 0, 250, 0},  // partial: the transfer stays open
                          {50, 250, 2, 0},   // partial again, still continuing
                          {48, 0, 0, 0},     // empty: the next transfer starts at 0
                          {8, 0, 5, 0},      // partial
                          {3, 0, 0, 31},     // failed: the next starts at 0
                          {300, 0, 4, 0},    // partial
                          {296, 4, 296, 0},  // list done, full: wraps past 255
                          {2, 0, 2, 0},      // full again, from 0
                          {600, 0, 600, 0},  // a full transfer wraps every 256
                      });
  EXPECT_TRUE(CloseHandle(handle));
  // A new open starts a new transfer.
  Card({"--reads", "c2h_1=3"});
  handle = OpenNode("c2h_1");
  ExpectSteps(handle, {{8, 0, 3, 0}});
  CloseHandle(handle);
  // The list's single entry went to the open before, so this read is full. Its bytes start at 0;
  // had the unfinished transfer outlived the close, they would start at 3.
  handle = OpenNode("c2h_1");
  ExpectSteps(handle, {{8, 0, 8, 0}});
  CloseHandle(handle);
}

// Two positions run side by side here. The pattern restarts with each transfer, while the packet
// counts its 6 bytes on across transfers. The first read takes 4 bytes and ends a transfer in
// full, so the second gets the packet's last 2 bytes as pattern 0 and 1, not 4 and 5. The end of a
// packet then shows as one empty read, even when the packet filled its request exactly.
TEST_F(SimCard, PacketsEndReadsInEndOfPacketModeOnly) {
  Card({"--packet", "c2h_0=6"});
  HANDLE handle = OpenNode("c2h_0", kEop);
  ExpectSteps(handle, {
                          {4, 0, 4, 0},   // within the packet
                          {12, 0, 2, 0},  // the rest of the packet; the full 4 ended a transfer
                          {12, 0, 0, 0},  // the packet's end
                          {6, 0, 6, 0},   // a packet that fills the request exactly
                          {6, 0, 0, 0},
                          {16, 0, 6, 0},
                      });
  CloseHandle(handle);
  // Same card, same packet size, but opened without the end-of-packet attribute: the reads of 16
  // are full and never stop at 6.
  handle = OpenNode("c2h_0", kNormal);
  ExpectSteps(handle, {{16, 0, 16, 0}, {16, 0, 16, 0}});
  CloseHandle(handle);
}

// The offset of a corrupted byte counts from the start of the transfer, not of the request. The
// script splits the first transfer into 1 and 3 bytes, so offset 2 is the second byte of the
// second read. The option can be repeated for one node, and its node name matches in either case.
TEST_F(SimCard, CorruptedBytesSitAtTheirOffsetInEveryTransfer) {
  Card({"--corrupt", "c2h_0=2:0xff", "--corrupt", "C2H_0=300:7", "--reads", "c2h_0=1"});
  HANDLE handle = OpenNode("c2h_0");
  Completed first = Read(handle, 4);   // 1 byte of a transfer
  Completed second = Read(handle, 3);  // the rest of it
  EXPECT_EQ(first.bytes, Pattern(0, 1));
  EXPECT_EQ(second.bytes, (std::vector<uint8_t>{1, 0xff, 3}));
  Completed whole = Read(handle, 400);
  // Offsets don't wrap as the pattern does: 300 changes that byte only, while offset 44, which has
  // the same pattern value (300 - 256), stays 44. Likewise offset 258 keeps its 2.
  std::vector<uint8_t> expected = Pattern(0, 400);
  expected[2] = 0xff;
  expected[300] = 7;
  EXPECT_EQ(whole.bytes, expected);
  CloseHandle(handle);
  // Other nodes keep the clean pattern.
  handle = OpenNode("c2h_1");
  EXPECT_EQ(Read(handle, 4).bytes, Pattern(0, 4));
  CloseHandle(handle);
}

TEST_F(SimCard, NodeNamesMatchWithoutRegardToCase) {
  std::string upper_base = DevicePath(0);
  // Through unsigned char, because toupper is undefined for a negative char other than EOF.
  for (char& c : upper_base) c = (char)toupper((unsigned char)c);
  HANDLE handle = Open(DevicePath(0) + "\\USER");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Write(handle, {9, 8, 7}), 3u);
  CloseHandle(handle);
  // Read from the card's memory after the handle is closed: the write began at position 0, so the
  // 7 is at offset 2.
  EXPECT_EQ(sim::NodeContents(0, "user")[2], 7);

  handle = Open(upper_base + "\\C2h_3");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read(handle, 4).bytes, Pattern(0, 4));
  CloseHandle(handle);

  // Apart from case the whole path must match: a longer name, a cut one, an empty one, a doubled
  // separator and a bare device path are all as unknown as a missing device.
  const std::string unknown[] = {
      DevicePath(0) + "\\c2h_9",
      DevicePath(0) + "\\c2h_",
      DevicePath(0) + "\\user2",
      DevicePath(0) + "\\",
      DevicePath(0),
      DevicePath(0) + "\\\\user",
      DevicePath(1) + "\\user",  // no second device
      "user",
      "",
  };
  for (const std::string& path : unknown) {
    SetLastError(0);
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE) << path;
    EXPECT_EQ(GetLastError(), 2u) << path;
  }
  // Covers both halves of the test: the good handles were closed, and the failed opens left none
  // counted.
  EXPECT_EQ(sim::OpenHandles(), 0);
}

TEST_F(SimCard, SecondOpenOfAnOpenNodeIsASharingViolation) {
  Card({"--devices", "2"});
  HANDLE user = OpenNode("user");
  ASSERT_NE(user, INVALID_HANDLE_VALUE);
  SetLastError(0);
  // The other spelling is on purpose: the check for an open node must ignore case just as the
  // lookup does, or one node could be opened twice.
  EXPECT_EQ(OpenNode("USER"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 32u);
  // Other nodes, and the same node of another device, are free.
  HANDLE control = OpenNode("control");
  HANDLE other = Open(DevicePath(1) + "\\user");
  EXPECT_NE(control, INVALID_HANDLE_VALUE);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  // user, control and the second device's user; the refused open adds nothing.
  EXPECT_EQ(sim::OpenHandles(), 3);
  CloseHandle(user);
  // Closing gives the node free again, so the violation lasts only as long as the handle.
  user = OpenNode("user");
  EXPECT_NE(user, INVALID_HANDLE_VALUE);
  for (HANDLE handle : {user, control, other}) EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(sim::OpenHandles(), 0);
}

// The user and control nodes act as memory with a file position, unlike the streams: bytes come
// back from where they were written, and unwritten ones are 0.
TEST_F(SimCard, MemoryNodesArePositionedFromTheirStart) {
  HANDLE user = OpenNode("user");
  ASSERT_TRUE(Seek(user, 16));
  EXPECT_EQ(Write(user, {1, 2, 3}), 3u);
  // One byte into the three written at 16 to 18, so the read gives 2 and 3, then two untouched
  // zeros. Seeking again also keeps the read independent of where the write left the position.
  ASSERT_TRUE(Seek(user, 17));
  EXPECT_EQ(Read(user, 4).bytes, (std::vector<uint8_t>{2, 3, 0, 0}));
  std::vector<uint8_t> contents = sim::NodeContents(0, "user");
  ASSERT_EQ(contents.size(), 1u << 20);
  // One byte more on each side than was written, which shows that the write neither started early
  // nor ran over.
  EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 15, contents.begin() + 20),
            (std::vector<uint8_t>{0, 1, 2, 3, 0}));
  SetLastError(0);
  EXPECT_FALSE(Seek(user, -1));
  EXPECT_EQ(GetLastError(), 131u);
  CloseHandle(user);

  // Requests complete short at the end of the space, and empty beyond it.
  HANDLE control = OpenNode("control");
  // The control space is 65536 bytes, so 2 are left from here and a write of 4 takes 5 and 6 only.
  // A short count at the end is a success, not an error.
  ASSERT_TRUE(Seek(control, 65534));
  EXPECT_EQ(Write(control, {5, 6, 7, 8}), 2u);
  ASSERT_TRUE(Seek(control, 65534));
  EXPECT_EQ(Read(control, 4).bytes, (std::vector<uint8_t>{5, 6}));
  // Seeking past the end is allowed; it is the read there that comes back successful and empty.
  ASSERT_TRUE(Seek(control, 1ll << 40));
  Completed beyond = Read(control, 4);
  EXPECT_TRUE(beyond.ok);
  EXPECT_TRUE(beyond.bytes.empty());
  CloseHandle(control);
  // Neither the write across the end nor the far seek made the space grow.
  EXPECT_EQ(sim::NodeContents(0, "control").size(), 64u << 10);
}

// Tries a handle that was good once, the two usual invalid values and a made-up one. Each of the
// four calls must refuse each of them with error 6.
TEST_F(SimCard, ClosedAndUnknownHandlesFailWithInvalidHandle) {
  HANDLE closed = OpenNode("user");
  ASSERT_TRUE(CloseHandle(closed));
  for (HANDLE handle :
       {closed, INVALID_HANDLE_VALUE, (HANDLE) nullptr, (HANDLE)(uintptr_t)0x1000}) {
    uint8_t byte = 0;
    DWORD count = 0;
    // A move of 0 from the start is valid on its own, so a failure can only come from the handle.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Cleared before every call, or the 6 set by the one before would satisfy the next check.
    SetLastError(0);
    EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), 6u);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(handle, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), 6u);
    SetLastError(0);
    EXPECT_FALSE(SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), 6u);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), 6u);
  }
}

// Each write or read uses up one entry of its node's list, failures included, and once the list is
// empty requests complete in full. Scripts work on memory nodes as well as on streams, as the
// reads of user show.
TEST_F(SimCard, ScriptedCompletionsThenFullOnes) {
  Card({"--writes", "h2c_0=2,e5,10", "--reads", "user=1,e23"});
  HANDLE sink = OpenNode("h2c_0");
  bool ok = false;
  EXPECT_EQ(Write(sink, {1, 2, 3, 4}, &ok), 2u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Write(sink, {5, 6, 7, 8}, &ok), 0u);
  EXPECT_FALSE(ok);
  // Write makes no other call after WriteFile, so the error read here is still that of the
  // scripted e5.
  EXPECT_EQ(GetLastError(), 5u);
  // A faulty driver: more reported than was asked for; the card keeps what
  // it was given.
  EXPECT_EQ(Write(sink, {9, 10, 11, 12}, &ok), 10u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Write(sink, {13, 14, 15}, &ok), 3u);
  CloseHandle(sink);
  // What each write left: 1 and 2 of the first four, nothing of the failed one, all four of the
  // write that reported 10, and the last three. Bytes 3 and 4 are lost here because this test,
  // unlike the tool, doesn't send the rest again.
  EXPECT_EQ(sim::NodeContents(0, "h2c_0"), (std::vector<uint8_t>{1, 2, 9, 10, 11, 12, 13, 14, 15}));

  HANDLE user = OpenNode("user");
  EXPECT_EQ(Read(user, 4).bytes.size(), 1u);
  Completed failed = Read(user, 4);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, 23u);
  EXPECT_EQ(Read(user, 4).bytes.size(), 4u);
  CloseHandle(user);
}

// Checks the link's timing on the simulated counter, then the limit on host buffers.
TEST_F(SimCard, SimulatedLinkAndAllocationLimit) {
  Card({"--rate", "1", "--latency-us", "10", "--alloc-limit", "100"});
  const Backend& card = SimBackend();
  EXPECT_EQ(CounterFrequency(card), 1000000000000);  // picoseconds
  HANDLE source = OpenNode("c2h_0");
  int64_t before = ReadCounter(card);
  Read(source, 1000);
  // The counter is simulated, so an exact difference can be asked for. 1010 us at 1000000 ticks
  // each is 1010000000, with no allowance for how long the test itself takes.
  int64_t after = ReadCounter(card);
  // 10 us of latency plus 1000 bytes at one byte per microsecond.
  EXPECT_EQ(after - before, 1010000000);
  CloseHandle(source);

  uint32_t error = 0;
  // The limit is inclusive: 100 bytes are granted and 101 refused with a memory error.
  uint8_t* fits = AllocHostBuffer(&card, 100, 64, &error);
  EXPECT_NE(fits, nullptr);
  FreeHostBuffer(fits);
  EXPECT_EQ(AllocHostBuffer(&card, 101, 64, &error), nullptr);
  EXPECT_EQ(error, kErrorNotEnoughMemory);
  // Reset takes the limit away, and the request refused just before succeeds through the same
  // backend reference.
  sim::Reset();
  uint8_t* lifted = AllocHostBuffer(&card, 101, 64, &error);
  EXPECT_NE(lifted, nullptr);
  FreeHostBuffer(lifted);
}

// Compares the trace as exact text, so any added, dropped or reordered driver call in the tool's
// path breaks this test, as does a change to how a line is written.
TEST_F(SimCard, TraceHasOneLinePerDriverCall) {
  const std::string trace = TestDir() + "/trace";
  const std::string base = DevicePath(0);
  const std::string klass = "{4b42eeb8-e519-cbdb-5919-8c882f6d8c2f}";
  // Finding the devices costs six calls on a card of one device. The detail is asked for twice:
  // the call with size 0 fails with 122 but reports the 58 bytes needed, and the second passes
  // that size. Index 1 failing with 259 is how the listing ends, not a fault. Both runs below
  // start with these same lines.
  const std::string discovery =
      "SetupDiGetClassDevsA " + klass + " flags=0x12 result=ok error=0\n" +
      "SetupDiEnumDeviceInterfaces " + klass + " index=0 result=ok error=0\n" +
      "SetupDiGetDeviceInterfaceDetailA " + base + " size=0 bytes=58 result=fail error=122\n" +
      "SetupDiGetDeviceInterfaceDetailA " + base + " size=58 bytes=58 result=ok error=0\n" +
      "SetupDiEnumDeviceInterfaces " + klass + " index=1 result=fail error=259\n" +
      "SetupDiDestroyDeviceInfoList " + klass + " result=ok error=0\n";
  ToolRun run = RunProgram(KdmaSimPath(), {"--trace", trace, "--reads", "c2h_0=3", "--", "c2h_0",
                                           "read", "16", "-l", "8", "-e"});
  EXPECT_EQ(run.status, 0);
  // The script gives 3 of the 8 bytes, so the tool asks for the other 5 in a second ReadFile, with
  // no new seek between them. The -e option shows in the attributes, 0xa0 here against 0x80 in the
  // run without it.
  EXPECT_EQ(ReadBytes(trace),
            discovery + "CreateFileA " + base +
                "\\c2h_0 access=0xc0000000 share=0x0 disposition=3 attributes=0xa0 result=ok "
                "error=0\n"
                "SetFilePointerEx c2h_0 offset=16 result=ok error=0\n"
                "ReadFile c2h_0 size=8 bytes=3 result=ok error=0\n"
                "ReadFile c2h_0 size=5 bytes=5 result=ok error=0\n"
                "CloseHandle c2h_0 result=ok error=0\n");

  // A second run appends; a failing one traces up to its failure.
  run = RunProgram(KdmaSimPath(),
                   {"--trace", trace, "--open-error", "user=5", "--", "USER", "read", "0"});
  EXPECT_EQ(run.status, 255);
  std::string both = ReadBytes(trace);
  // The path is traced as the tool spelled it, USER, although the card option named user. Nothing
  // was opened, so no CloseHandle line follows.
  const std::string second = discovery + "CreateFileA " + base +
                             "\\USER access=0xc0000000 share=0x0 disposition=3 attributes=0x80 "
                             "result=fail error=5\n";
  // Must stop the test when the trace is too short: the subtraction below would wrap round and
  // substr would throw.
  ASSERT_GE(both.size(), second.size());
  EXPECT_EQ(both.substr(both.size() - second.size()), second);
}

// A thread's token is a thread handle, as on Windows: a cancel with none
// blocked is 1168, with no thread or a node's handle 6; the handle is the
// process's, not the card's, so a run that takes one (-t) traces the same
// driver calls as one that does not.
TEST_F(SimCard, ThreadTokensAreThreadHandles) {
  const Backend& card = SimBackend();
  ThreadToken token = card.this_thread();
  uint32_t error = 0;
  EXPECT_FALSE(card.cancel(token, &error));
  EXPECT_EQ(error, kErrorNotFound);
  error = 0;
  EXPECT_FALSE(card.cancel(0, &error));
  EXPECT_EQ(error, kErrorInvalidHandle);
  card.release_thread(token);
  HANDLE user = OpenNode("user");
  ASSERT_NE(user, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CancelSynchronousIo(user));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_TRUE(CloseHandle(user));

  std::string traces[2];
  for (int timed = 0; timed < 2; timed++) {
    const std::string trace = TestDir() + "/trace" + std::to_string(timed);
    std::vector<std::string> args = {"--trace", trace, "--", "c2h_0", "read", "0", "-l", "8"};
    if (timed) args.insert(args.end(), {"-t", "1000"});
    EXPECT_EQ(RunProgram(KdmaSimPath(), args).status, 0);
    traces[timed] = ReadBytes(trace);
  }
  EXPECT_EQ(traces[1], traces[0]);
}

TEST_F(SimCard, BadCardOptionIsOneLineAndExit2) {
  const std::vector<std::string> tool = {"--", "c2h_0", "read", "0"};
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"--bogus"}, "kdma_sim: unknown card option --bogus\n"},
      {{"c2h_0"}, "kdma_sim: unknown card option c2h_0\n"},
      {{"--devices", "x"}, "kdma_sim: bad card option --devices x: expected a count up to 1024\n"},
      {{"--devices", "-1"},
       "kdma_sim: bad card option --devices -1: expected a count up to 1024\n"},
      {{"--devices", "1025"},
       "kdma_sim: bad card option --devices 1025: expected a count up to 1024\n"},
      {{"--enum-fault", "1:disk"},
       "kdma_sim: bad card option --enum-fault 1:disk: expected K:length, K:heap or K:detail\n"},
      {{"--enum-fault", "heap"},
       "kdma_sim: bad card option --enum-fault heap: expected K:length, K:heap or K:detail\n"},
      {{"--path-length", "4097"},
       "kdma_sim: bad card option --path-length 4097: expected a length up to 4096\n"},
      {{"--reads", "c2h_7=4"},
       "kdma_sim: bad card option --reads c2h_7=4: expected NODE=LIST with a node of the card\n"},
      {{"--reads", "c2h_0=4,x"},
       "kdma_sim: bad card option --reads c2h_0=4,x: expected NODE=LIST of byte counts, "
       "eCODE, hang and stuck\n"},
      {{"--reads", "c2h_0=4,"},
       "kdma_sim: bad card option --reads c2h_0=4,: expected NODE=LIST of byte counts, "
       "eCODE, hang and stuck\n"},
      {{"--writes", "h2c_0=e0"},
       "kdma_sim: bad card option --writes h2c_0=e0: expected NODE=LIST of byte counts, "
       "eCODE, hang and stuck\n"},
      {{"--reads", "c2h_0=hung"},
       "kdma_sim: bad card option --reads c2h_0=hung: expected NODE=LIST of byte counts, eCODE, "
       "hang and stuck\n"},
      {{"--writes", "h2c_0"},
       "kdma_sim: bad card option --writes h2c_0: expected NODE=LIST with a node of the card\n"},
      {{"--open-error", "c2h_0=0"},
       "kdma_sim: bad card option --open-error c2h_0=0: expected NODE=CODE with a nonzero code\n"},
      {{"--seek-error", "c2h_0=x"},
       "kdma_sim: bad card option --seek-error c2h_0=x: expected NODE=CODE with a nonzero code\n"},
      {{"--packet", "c2h_0=0"},
       "kdma_sim: bad card option --packet c2h_0=0: expected NODE=P with a packet size above 0\n"},
      {{"--corrupt", "c2h_0=5:256"},
       "kdma_sim: bad card option --corrupt c2h_0=5:256: expected NODE=OFFSET:VALUE with a byte "
       "value\n"},
      {{"--corrupt", "c2h_0=5"},
       "kdma_sim: bad card option --corrupt c2h_0=5: expected NODE=OFFSET:VALUE with a byte "
       "value\n"},
      {{"--continue", "h2c_0"},
       "kdma_sim: bad card option --continue h2c_0: expected a c2h node of the card\n"},
      {{"--continue", "user"},
       "kdma_sim: bad card option --continue user: expected a c2h node of the card\n"},
      {{"--rate", "0"}, "kdma_sim: bad card option --rate 0: expected MB/s from 0.1 to 1000000\n"},
      // Past the simulated clock's range: slower than 0.1 MB/s, a byte in
      // less than its tick, delays over a second.
      {{"--rate", "0.09"},
       "kdma_sim: bad card option --rate 0.09: expected MB/s from 0.1 to 1000000\n"},
      {{"--rate", "1000001"},
       "kdma_sim: bad card option --rate 1000001: expected MB/s from 0.1 to 1000000\n"},
      {{"--link", "1e-9"},
       "kdma_sim: bad card option --link 1e-9: expected MB/s from 0.1 to 1000000\n"},
      {{"--latency-us", "1e12"},
       "kdma_sim: bad card option --latency-us 1e12: expected microseconds from 0 to 1000000\n"},
      {{"--jitter-us", "1000000.5"},
       "kdma_sim: bad card option --jitter-us 1000000.5: expected microseconds from 0 to "
       "1000000\n"},
      {{"--first-us", "2e6"},
       "kdma_sim: bad card option --first-us 2e6: expected microseconds from 0 to 1000000\n"},
      {{"--tail", "0.5:1000001"},
       "kdma_sim: bad card option --tail 0.5:1000001: expected P:US, a fraction from 0 to 1 and "
       "microseconds from 0 to 1000000\n"},
      {{"--latency-us", "nan"},
       "kdma_sim: bad card option --latency-us nan: expected microseconds from 0 to 1000000\n"},
      {{"--latency-us", "-1"},
       "kdma_sim: bad card option --latency-us -1: expected microseconds from 0 to 1000000\n"},
      {{"--jitter-us", "-1"},
       "kdma_sim: bad card option --jitter-us -1: expected microseconds from 0 to 1000000\n"},
      {{"--first-us", "soon"},
       "kdma_sim: bad card option --first-us soon: expected microseconds from 0 to 1000000\n"},
      {{"--tail", "1.5:500"},
       "kdma_sim: bad card option --tail 1.5:500: expected P:US, a fraction from 0 to 1 and "
       "microseconds from 0 to 1000000\n"},
      {{"--tail", "0.01"},
       "kdma_sim: bad card option --tail 0.01: expected P:US, a fraction from 0 to 1 and "
       "microseconds from 0 to 1000000\n"},
      {{"--tail", "0.01:-5"},
       "kdma_sim: bad card option --tail 0.01:-5: expected P:US, a fraction from 0 to 1 and "
       "microseconds from 0 to 1000000\n"},
      {{"--tail", ":500"},
       "kdma_sim: bad card option --tail :500: expected P:US, a fraction from 0 to 1 and "
       "microseconds from 0 to 1000000\n"},
      {{"--seed", "-1"},
       "kdma_sim: bad card option --seed -1: expected a whole number (0x hex allowed)\n"},
      {{"--alloc-limit", "lots"},
       "kdma_sim: bad card option --alloc-limit lots: expected a byte count\n"},
      {{"--trace", "/nonexistent-dir/trace"},
       "kdma_sim: cannot open trace file /nonexistent-dir/trace\n"},
      {{"--pcie", "7:4"},
       "kdma_sim: bad card option --pcie 7:4: expected SPEED:WIDTH, SPEED 2.5, 5, 8, 16, 32 or 64 "
       "(GT/s) and WIDTH 1 to 32 lanes\n"},
      {{"--pcie", "8:0"},
       "kdma_sim: bad card option --pcie 8:0: expected SPEED:WIDTH, SPEED 2.5, 5, 8, 16, 32 or 64 "
       "(GT/s) and WIDTH 1 to 32 lanes\n"},
      {{"--pcie-max", "8:33"},
       "kdma_sim: bad card option --pcie-max 8:33: expected SPEED:WIDTH, SPEED 2.5, 5, 8, 16, 32 "
       "or 64 (GT/s) and WIDTH 1 to 32 lanes\n"},
      {{"--pcie", "8"},
       "kdma_sim: bad card option --pcie 8: expected SPEED:WIDTH, SPEED 2.5, 5, 8, 16, 32 or 64 "
       "(GT/s) and WIDTH 1 to 32 lanes\n"},
      {{"--numa-node", "-1"},
       "kdma_sim: bad card option --numa-node -1: expected a node from 0 to 1023\n"},
      {{"--aer", "1:2"},
       "kdma_sim: bad card option --aer 1:2: expected CORRECTABLE:NONFATAL:FATAL, three counts\n"},
      {{"--aer", "1:x:0"},
       "kdma_sim: bad card option --aer 1:x:0: expected CORRECTABLE:NONFATAL:FATAL, three "
       "counts\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), tool.begin(), tool.end());
    ToolRun run = RunProgram(KdmaSimPath(), args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  // A value missing at the end, and no "--" at all.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } unfinished[] = {
      {{"--devices"}, "kdma_sim: card option --devices needs a value\n"},
      {{}, "kdma_sim: expected -- before the tool's command line\n"},
      {{"--devices", "2", "c2h_0", "read", "0"}, "kdma_sim: unknown card option c2h_0\n"},
      {{"--devices", "2"}, "kdma_sim: expected -- before the tool's command line\n"},
  };
  for (const auto& c : unfinished) {
    ToolRun run = RunProgram(KdmaSimPath(), c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(SimCard, GoodCardOptionsRunTheToolUnchanged) {
  // The same command line gives the same output and status as kdma_rw
  // itself, on a card of one device; the usage text names the program as
  // its command line starts, with the card options and the "--".
  FileCard card(TestDir());
  const std::vector<std::vector<std::string>> commands = {
      {"-h"},
      {"c2h_0", "read"},
      {"c2h_9", "read", "0"},
      {"h2c_0", "write", "0"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> args = {"--devices", "1", "--latency-us", "0.0", "--"};
    args.insert(args.end(), command.begin(), command.end());
    ToolRun simulated = RunProgram(KdmaSimPath(), args);
    ToolRun real = RunProgram(KdmaRwPath(), command);
    EXPECT_EQ(simulated.status, 255) << command[0];
    EXPECT_EQ(simulated.status, real.status) << command[0];
    std::string expected = real.out;
    for (size_t at; (at = expected.find(KdmaRwPath())) != std::string::npos;)
      expected.replace(at, KdmaRwPath().size(), KdmaSimPath() + " [CARD OPTIONS] --");
    EXPECT_EQ(simulated.out, expected) << command[0];
    // Where the card is of files, the nodes it has are named in place of
    // the names the simulated card lists.
    std::string real_err = real.err;
    const std::string card_nodes = "Nodes of this card: control, user, h2c_0, c2h_0\n";
    if (real_err.find(card_nodes) != std::string::npos)
      real_err.replace(real_err.find(card_nodes), card_nodes.size(),
                       "Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3\n");
    EXPECT_EQ(simulated.err, real_err) << command[0];
  }
  // Everything after "--" is the tool's, its options too.
  ToolRun run = RunProgram(
      KdmaSimPath(), {"--latency-us", "8", "--", "c2h_0", "read", "0", "--verify", "-l", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "Devices found: 1\n"
            "[KDMA] 0x00000002 bytes received, total 0x00000002 bytes received, still 0x00000000 "
            "bytes left.\n"
            "0x0000:  00 01                                               ..              \n"
            "VERIFY: PASS (2 bytes checked)\n"
            "2 bytes transferred in 0.000008s\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace

namespace {

TEST(SimProgram, HelpListsEveryCardOption) {
  for (const char* help : {"--help", "-h", "-?", "/?"}) {
    ToolRun run = RunProgram(KdmaSimPath(), {help});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.err, "") << help;
    // Both forms of the command line, the program's own options, what it
    // does, then the card options.
    const std::string head =
        "kdma_sim [CARD OPTIONS] -- <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]\n"
        "kdma_sim [CARD OPTIONS] -- perf <COMMAND> [OPTIONS]\n"
        "kdma_sim --help | --version\n"
        "runs kdma_rw's command line, or kdma_perf's after the word perf, on a simulated card\n"
        "set up by the card options (kdma_sim -- --help and kdma_sim -- perf --help show the\n"
        "programs' own help):\n"
        "  --devices N                 N device interfaces (default 1; 0 allowed)\n";
    EXPECT_EQ(run.out.compare(0, head.size(), head), 0) << run.out;
    // Every line whole and within 100 columns; a line that continues an
    // option's text stands under its text, never against the next option.
    ASSERT_EQ(run.out.back(), '\n');
    size_t start = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = run.out.substr(start, end - start);
      EXPECT_LE(line.size(), 100u) << line;
      EXPECT_NE(line.back(), ' ') << line;
      if (line.compare(0, 3, "   ") == 0) {
        EXPECT_EQ(line.compare(0, 30, std::string(30, ' ')), 0) << line;
        EXPECT_NE(line[30], ' ') << line;
      }
    }
    EXPECT_NE(run.out.find("  --loopback H2C=C2H          what H2C takes, C2H delivers, in order, "
                           "through a buffer\n                              (--loopback-depth): "),
              std::string::npos)
        << run.out;
    for (const char* option : {"--devices N ",
                               "--no-enumeration ",
                               "--enum-fault K:STEP ",
                               "--path-length N ",
                               "--reads NODE=LIST ",
                               "--writes NODE=LIST ",
                               "--open-error NODE=CODE ",
                               "--seek-error NODE=CODE ",
                               "--packet NODE=P ",
                               "--corrupt NODE=OFFSET:VALUE ",
                               "--rate MBPS ",
                               "--latency-us US ",
                               "--jitter-us J ",
                               "--tail P:US ",
                               "--first-us US ",
                               "--seed N ",
                               "--alloc-limit BYTES ",
                               "--trace FILE ",
                               "--memory-dir DIR ",
                               "--loopback H2C=C2H ",
                               "--loopback-depth BYTES ",
                               "--link MBPS ",
                               "--pcie SPEED:WIDTH ",
                               "--pcie-max SPEED:WIDTH ",
                               "--all-ones ",
                               "--numa-node N ",
                               "--aer C:N:F ",
                               "--no-pend NODE "})
      EXPECT_NE(run.out.find(std::string("\n  ") + option), std::string::npos) << option;
  }
}

// kdma_rw's usage text through kdma_sim names the command line as it
// starts there, with the card options and the "--".
TEST(SimProgram, ToolUsageShowsTheDashes) {
  const std::string program = KdmaSimPath() + " [CARD OPTIONS] --";
  ToolRun run = RunProgram(KdmaSimPath(), {"--rate", "1", "--", "c2h_0", "raed", "0"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "Error: the direction must be read or write, not <raed>\n");
  EXPECT_EQ(run.out, UsageText(program));
  run = RunProgram(KdmaSimPath(), {"--", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, UsageText(program));
}

// As the other programs say theirs; after "--" the word is the tool's.
TEST(SimProgram, VersionIsTheProjects) {
  ToolRun run = RunProgram(KdmaSimPath(), {"--version"});
  EXPECT_EQ(run.status, 0);
  // KDMA_VERSION is joined to its neighbours by the compiler, so it has to be a string literal.
  EXPECT_EQ(run.out, "kdma_sim " KDMA_VERSION "\n");
  EXPECT_EQ(run.err, "");
  // --version is answered only when it stands alone; followed by "--" it is read as a card option,
  // and there is none of that name.
  run = RunProgram(KdmaSimPath(), {"--version", "--"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kdma_sim: unknown card option --version\n");
}

// Each run is a process of its own, so whatever a later run finds must have come through the
// folder. The test doesn't make the folder; the first run has to.
TEST(SimProgram, MemoryDirKeepsTheCardsMemoryBetweenRuns) {
  const std::string dir = TestDir() + "/card";
  // Puts the folder and a fixed rate in front of the tool's arguments. The rate is what makes the
  // time printed by the read predictable.
  auto sim = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--memory-dir", dir, "--rate", "1", "--"});
    return RunProgram(KdmaSimPath(), args);
  };
  ToolRun run = sim({"user", "write", "0x1000", "0x11", "0x22"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Made zero-filled at their sizes, the write kept.
  EXPECT_EQ(ReadBytes(dir + "/control"), std::string(64 << 10, '\0'));
  std::string user = std::string(1 << 20, '\0');
  user[0x1000] = 0x11;
  user[0x1001] = 0x22;
  // A plain comparison, because EXPECT_EQ would print both 1 MiB strings on a mismatch.
  EXPECT_TRUE(ReadBytes(dir + "/user") == user);

  run = sim({"user", "read", "0x1000", "-l", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kDevicesFound + Received(2, 2, 0) + ReferenceDump(0x1000, "\x11\x22") +
                         Transferred(2, AtOneMBps(2)));

  // Each h2c channel appends what it takes.
  sim({"h2c_1", "write", "0", "1", "2", "3"});
  // Address 0 again, yet the first three bytes are not overwritten: a stream's file only grows,
  // here from 3 bytes to 5, while the user file above took its bytes at the address given.
  sim({"h2c_1", "write", "0", "4", "5"});
  EXPECT_EQ(ReadBytes(dir + "/h2c_1"), "\x01\x02\x03\x04\x05");

  // A folder that cannot be made: one line, status 2.
  run = RunProgram(KdmaSimPath(), {"--memory-dir", "/proc/none/card", "--", "user", "read", "0"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kdma_sim: cannot keep the card's memory in /proc/none/card\n");
}

// Runs side by side on one folder take their turns at it, each reading
// what the last one wrote back: every write at its own offset is kept
// (the folder was read and rewritten by each at once, keeping one).
TEST(SimProgram, MemoryDirRunsSideBySideKeepEveryWrite) {
  const std::string dir = TestDir() + "/card";
  constexpr int kRuns = 40;
  std::vector<Child> runs;
  for (int i = 0; i < kRuns; i++)
    runs.push_back(StartChild(KdmaSimPath(), {"--memory-dir", dir, "--", "user", "write",
                                              std::to_string(i * 16), std::to_string(i + 1)}));
  for (Child& run : runs) {
    EXPECT_TRUE(FinishChild(&run));
    EXPECT_EQ(run.status, 0) << run.err;
  }
  const std::string user = ReadBytes(dir + "/user");
  ASSERT_EQ(user.size(), 1u << 20);
  for (int i = 0; i < kRuns; i++)
    EXPECT_EQ(user[i * 16], (char)(i + 1)) << "the write at " << i * 16;
  EXPECT_FALSE(std::ifstream(dir + "/user.new").good()) << "only whole files are left";
}

}  // namespace
