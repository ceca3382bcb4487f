// The simulated card's state, shared by its Setup API and file API halves.
//
// Requests on different nodes run side by side, each on the thread that
// holds the node's handle: a node is opened by one handle at a time, so its
// NodeState is that thread's while it is open, and a request takes no lock.
// What threads share is the card's configuration (set between runs, read
// only while requests run), the handle table (a slot per node, made with the
// devices, so it never moves), and behind their own locks: opening and
// closing, the device-information sets, and the record and trace of calls.
#ifndef KDMA_PLATFORM_SIM_CARD_STATE_H
#define KDMA_PLATFORM_SIM_CARD_STATE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/sim/driver_api.h"
#include "backends/sim/sim_card.h"
#include "core/nodes.h"

struct SysFileLock;

namespace sim {

enum class NodeKind { kMemory, kSink, kSource };

// A node's behaviour; its name is the contract's, kNodeTable[index].name.
struct NodeSpec {
  NodeKind kind;
  uint64_t size;  // memory spaces only
};

extern const NodeSpec kNodes[kNodeTableSize];

// The driver's interface class as Windows writes a GUID, in lower case: the
// end of every interface path, and what the enumeration calls act on.
const std::string& ClassText(void);

// Bytes of an h2c node's writes kept for read-back.
constexpr uint64_t kSinkKeep = 64ull << 20;

// Each on cache lines of its own: an open node's thread writes its state
// at every request.
struct alignas(64) NodeState {
  bool open = false;
  uint64_t position = 0;
  uint64_t pattern_position = 0;  // where the next transfer's pattern starts
  uint64_t stream_position = 0;   // bytes read since the open
  uint64_t packet_left = 0;
  bool packet_ended = false;
  size_t next_read = 0;   // index into the node's read script
  size_t next_write = 0;  // index into the node's write script
  // The latency tail's place: requests timed since the card was set up, the
  // share of a tail owed so far, and whether none has been since the open.
  uint64_t requests = 0;
  double tail_owed = 0;
  bool fresh = false;
  std::vector<uint8_t> memory;  // memory spaces, made on first use
  std::vector<uint8_t> taken;   // sinks: the bytes kept for read-back
};

// The directions of the card's link, each shared by its channels.
enum LinkDirection { kToHost, kFromHost, kLinkDirections };

inline LinkDirection DirectionOf(int node) {
  return kNodes[node].kind == NodeKind::kSource ? kToHost : kFromHost;
}

struct DeviceState {
  std::string path;
  NodeState nodes[kNodeTableSize];
  // The channels open in each direction (c2h, h2c), counted under the open
  // lock and read by requests for their share of the link.
  std::atomic<uint32_t> open_channels[kLinkDirections] = {};
};

struct Handle {
  // Set last when opened, cleared last when closed: a request that finds
  // its slot in use sees the rest as its open made it.
  std::atomic<bool> in_use{false};
  uint32_t device = 0;
  int node = 0;
  bool eop = false;
  // Opened with FILE_FLAG_OVERLAPPED: its requests complete through the
  // port it was joined to, with `key`, each on the clock of the thread
  // that made it, its data phase after the channel's previous request's
  // (which ended at channel_end).
  bool overlapped = false;
  HANDLE port = nullptr;
  ULONG_PTR key = 0;
  bool has_end = false;
  double channel_end = 0;
};

struct CardState {
  CardConfig config;
  NodeConfig node_config[kNodeTableSize];  // config.nodes by node index
  std::vector<DeviceState> devices;
  std::unique_ptr<Handle[]> handles;  // kNodeTableSize slots per device
  size_t handle_slots = 0;
  std::mutex open_lock;  // NodeState::open, the slots' in_use, open_channels

  std::mutex sets_lock;
  std::map<uintptr_t, uint32_t> sets;  // live device-information sets
  uintptr_t next_set = 0x5e70000;

  // The next heap block the enumeration asks for cannot be had.
  std::atomic<bool> heap_fault{false};

  SysFileLock* memory_lock = nullptr;  // the --memory-dir folder's, while a run uses it
  // The rate bytes move at on simulated time: --rate, or, where the
  // options give a request no time of its own, the card's link's.
  double rate_mbps = 0;

  std::mutex log_lock;               // what follows
  std::atomic<bool> logging{false};  // recording or tracing: read by every call
  bool recording = false;
  std::vector<Call> calls;
  FILE* trace = nullptr;
};

CardState& Card(void);

// Node configuration by node index (an empty one when none was given).
const NodeConfig& ConfigFor(int node);

// Records and traces a call.
void Log(const Call& call);

// Ends a driver call: records its outcome, logs it, sets the last error on
// failure; returns the call's BOOL result.
int Finish(Call& call, bool ok, uint32_t error);
inline bool Logging(void) { return Card().logging.load(std::memory_order_relaxed); }

// The card's clock counts picoseconds: a byte at the fastest rate the card
// options accept, 10^6 MB/s, takes one, so every request's time is a whole
// number of them or carried to the next, and the figures on simulated time
// are exact at any rate. Signed 64 bits of them hold 106 days.
constexpr int64_t kTicksPerSecond = 1000000000000;

// The card's clock for the programs: simulated time on a simulated link,
// else the system's, in ticks of kTicksPerSecond; and the largest host buffer the card
// lets a program allocate (--alloc-limit).
int64_t Counter(void);
uint64_t HostBufferLimit(void);

// Thread handles (OpenThread) lie above every node handle: the number of
// the thread, in steps of 4 from this base. True with the thread's number
// for such a handle; CloseHandle takes one without a word to the trace.
constexpr uintptr_t kThreadHandleBase = (uintptr_t)1 << 30;
bool IsThreadHandle(HANDLE handle, DWORD* thread);

// Blocks the calling thread's request as `kind` says: a hang returns once
// the request is cancelled, a stuck request never returns.
void Block(Completion::Block kind);
// The simulated time at which the request the calling thread cancelled in
// this run (`generation`) blocked, on its own thread; false when it has
// cancelled none.
bool CancelledRequestTime(uint64_t generation, int64_t* now);

// A wait inside a request that CancelSynchronousIo ends, as a `hang` is
// ended: until `ready` holds, which it is asked under the lock of the
// blocked requests (`held`, from LockBlocked) that guards what it reads;
// whoever changes that, under the same lock, calls NotifyBlocked. False
// when the request was cancelled.
std::unique_lock<std::mutex> LockBlocked(void);
void NotifyBlocked(void);
bool WaitCancellable(std::unique_lock<std::mutex>& held, bool (*ready)(const void* context),
                     const void* context);
// The same wait, bounded by `wait_ms` and not cancellable: whether `ready`
// holds by then.
bool WaitReadyFor(std::unique_lock<std::mutex>& held, bool (*ready)(const void* context),
                  const void* context, int32_t wait_ms);

// The card's loopbacks (CardConfig::loopbacks): the node looped with
// `node`, its c2h node for an h2c node and the other way round, or -1.
int LoopbackPeer(int node);
// Empties every loopback buffer; between runs.
void ResetLoopbacks(void);
// Puts the n bytes of a write to looped h2c node `h2c` of `device` into
// its buffer, waiting for room as often as needed. False when cancelled,
// with what went in so far in *placed.
bool LoopbackWrite(uint32_t device, int h2c, const uint8_t* bytes, uint64_t n, uint64_t* placed);
// Takes from 1 to n bytes for a read of looped c2h node `c2h`, waiting
// while there are none; *at is where in the stream the first of them was.
// False when cancelled, with nothing taken.
bool LoopbackRead(uint32_t device, int c2h, uint8_t* bytes, uint64_t n, uint64_t* taken,
                  uint64_t* at);
// Whether a queued request of n bytes on looped node `node` (an h2c node
// for a write) can complete now without waiting: a read once its n bytes
// are there, a write once there is room for them (a request larger than
// the buffer once it is full, or empty). Waits for that up to `wait_ms`.
bool LoopbackReady(uint32_t device, int node, bool write, uint64_t n, int32_t wait_ms);

// The memory kept in files (--memory-dir): the folder and the files of the
// memory nodes made (false with *error when they cannot be), a memory node's
// contents loaded and stored, and what a sink takes appended. Without a
// folder, a memory node starts zeroed and nothing is kept.
bool PrepareMemoryDir(std::string* error);
// Lets the folder's lock go (PrepareMemoryDir took it); between runs.
void ReleaseMemoryDir(void);
void LoadMemory(uint32_t device, int node, std::vector<uint8_t>* memory);
void StoreMemory(uint32_t device, int node, const std::vector<uint8_t>& memory);
void AppendTaken(uint32_t device, int node, const uint8_t* bytes, uint64_t count);

// The run a thread's simulated time belongs to: Reset and Configure start a
// new one. The calling thread's simulated time in this run, from 0.
uint64_t RunGeneration(void);
int64_t ThreadTime(void);

// On simulated time, advances the calling thread's clock by `ticks` and
// returns true; false when the clock is the system's.
bool AdvanceClock(int64_t ticks);

// Advances the calling thread's simulated time by one request of `bytes` on
// the handle's node: by at least a tick. Off the simulated link, holds the
// thread's channel requests to what the card's PCI link carries, on the
// host's clock.
void SpendLinkTime(uint64_t bytes, const Handle& handle);

// A request's simulated time in its two phases, in ticks: its latency
// (jitter, tail and first-call time included) and its bytes at the
// channel's rate.
struct RequestTime {
  double latency = 0;
  double data = 0;
};
// While set, SpendLinkTime puts the calling thread's request's time here
// and leaves its clock alone: a queued request's time is the queue's to
// place on the clock. Null: the clock advances, as for a request alone.
void SetQueuedTime(RequestTime* time);
// Moves the calling thread's simulated time on to `when` (never back).
void AdvanceThreadTime(int64_t when);
// The handle of an opened node, or null.
Handle* HandleOf(HANDLE file);

// A request on an overlapped node as the card answered it (overlapped.cpp):
// done with `bytes`, failed with `error`, or blocking as `block` says.
struct Answer {
  bool ok = false;
  DWORD bytes = 0;
  DWORD error = 0;
  Completion::Block block = Completion::Block::kNone;
};
// Puts the answered request of `overlapped` on the node's port: due at
// `time` on the calling thread's clock after the channel's previous
// request, or, with no time, due now (a node that completes in the call).
void Pend(Handle* handle, HANDLE file, OVERLAPPED* overlapped, const Answer& answer,
          const RequestTime* time);
// Where the transfer of the node's requests with `overlapped` is in the
// source's pattern: a request that continues a short one goes on with it,
// one after a whole completion starts it again. Kept by the node's port.
uint64_t* PatternOf(Handle* handle, HANDLE file, const OVERLAPPED* overlapped);
// Completion ports lie between the node handles and the thread handles.
bool IsPortHandle(HANDLE handle);
BOOL ClosePort(HANDLE port);

}  // namespace sim

#endif
