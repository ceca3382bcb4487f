// The simulated card's state, shared by its Setup API and file API halves.
#ifndef KDMA_PLATFORM_SIM_CARD_STATE_H
#define KDMA_PLATFORM_SIM_CARD_STATE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "device/driver_contract.h"
#include "platform/sim/sim_card.h"

namespace sim {

enum class NodeKind { kMemory, kSink, kSource };

// A node's behaviour; its name is the contract's, kNodeNames[index].
struct NodeSpec {
  NodeKind kind;
  uint64_t size;  // memory spaces only
};

extern const NodeSpec kNodes[kNodeCount];

// The driver's interface class as Windows writes a GUID, in lower case: the
// end of every interface path, and what the enumeration calls act on.
const std::string& ClassText(void);

// Bytes of an h2c node's writes kept for read-back.
constexpr uint64_t kSinkKeep = 64ull << 20;

struct NodeState {
  bool open = false;
  uint64_t position = 0;
  uint64_t pattern_position = 0;  // where the next transfer's pattern starts
  uint64_t packet_left = 0;
  bool packet_ended = false;
  size_t next_read = 0;         // index into the node's read script
  size_t next_write = 0;        // index into the node's write script
  std::vector<uint8_t> memory;  // memory spaces, made on first use
  std::vector<uint8_t> taken;   // sinks: the bytes kept for read-back
};

struct DeviceState {
  std::string path;
  NodeState nodes[kNodeCount];
};

struct Handle {
  bool in_use = false;
  uint32_t device = 0;
  int node = 0;
  bool eop = false;
};

struct CardState {
  CardConfig config;
  NodeConfig node_config[kNodeCount];  // config.nodes by node index
  std::vector<DeviceState> devices;
  std::vector<Handle> handles;
  std::map<uintptr_t, uint32_t> sets;  // live device-information sets
  uintptr_t next_set = 0x5e70000;
  bool recording = false;
  std::vector<Call> calls;
  FILE* trace = nullptr;
  int64_t now_ns = 0;  // simulated time
};

CardState& Card(void);

// Node configuration by node index (an empty one when none was given).
const NodeConfig& ConfigFor(int node);

// Records and traces a call.
void Log(const Call& call);

// Ends a driver call: records its outcome, logs it, sets the last error on
// failure; returns the call's BOOL result.
int Finish(Call& call, bool ok, uint32_t error);
inline bool Logging(void) { return Card().recording || Card().trace; }

// Blocks the calling thread's request as `kind` says: a hang returns once
// the request is cancelled, a stuck request never returns.
void Block(Completion::Block kind);
// Lets CancelSynchronousIo reach the blocked requests.
void ArmCancellation(void);

// The memory kept in files (--memory-dir): the folder and the files of the
// memory nodes made (false with *error when they cannot be), a memory node's
// contents loaded and stored, and what a sink takes appended. Without a
// folder, a memory node starts zeroed and nothing is kept.
bool PrepareMemoryDir(std::string* error);
void LoadMemory(uint32_t device, int node, std::vector<uint8_t>* memory);
void StoreMemory(uint32_t device, int node, const std::vector<uint8_t>& memory);
void AppendTaken(uint32_t device, int node, const uint8_t* bytes, uint64_t count);

// Advances simulated time by one request of `bytes`.
void SpendLinkTime(uint64_t bytes);

}  // namespace sim

#endif
