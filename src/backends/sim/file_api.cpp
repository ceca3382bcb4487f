// The file API on device paths: the simulated driver's nodes.
#include <algorithm>
#include <cstring>

#include "backends/sim/card_state.h"
#include "core/ascii.h"
#include "core/loopback_pattern.h"

namespace sim {
namespace {

// Handle values are small multiples of 4 above a base, as Windows hands out.
constexpr uintptr_t kHandleBase = 0x100;

// Windows paths match without regard to case: <interface path>\<node>.
bool FindNode(const char* path, uint32_t* device, int* node) {
  size_t length = strlen(path);
  for (uint32_t d = 0; d < Card().devices.size(); d++) {
    const std::string& base = Card().devices[d].path;
    if (length <= base.size() || path[base.size()] != '\\' ||
        !EqualsIgnoringCaseN(path, base.c_str(), base.size()))
      continue;
    const char* name = path + base.size() + 1;
    for (int n = 0; n < kNodeTableSize; n++) {
      if (EqualsIgnoringCase(name, kNodeTable[n].name)) {
        *device = d;
        *node = n;
        return true;
      }
    }
  }
  return false;
}

Handle* FindHandle(sim::CardState& card, HANDLE handle) {
  uintptr_t value = (uintptr_t)handle;
  if (value < kHandleBase || (value - kHandleBase) % 4 != 0) return nullptr;
  size_t slot = (value - kHandleBase) / 4;
  if (slot >= card.handle_slots || !card.handles[slot].in_use.load(std::memory_order_acquire))
    return nullptr;
  return &card.handles[slot];
}

Handle* FindHandle(HANDLE handle) { return FindHandle(Card(), handle); }

NodeState& StateOf(const Handle& handle) {
  return Card().devices[handle.device].nodes[handle.node];
}

// The record of a call on a node. Its texts are filled only when calls are
// recorded or traced: a long loop makes one call per round.
sim::Call CallOn(const char* name, const Handle* handle) {
  sim::Call call;
  if (sim::Logging()) {
    call.name = name;
    call.target = handle ? kNodeTable[handle->node].name : "?";
  }
  return call;
}

std::vector<uint8_t>& Memory(const Handle& handle) {
  NodeState& state = StateOf(handle);
  if (state.memory.empty()) sim::LoadMemory(handle.device, handle.node, &state.memory);
  return state.memory;
}

// The loopback pattern from stream offset `pattern_start`, with the node's
// corrupted bytes, whose offsets count from the transfer's first byte
// (`start` of them came before this request).
void FillPattern(const sim::NodeConfig& config, uint64_t pattern_start, uint64_t start,
                 uint8_t* buffer, uint64_t n) {
  static const struct Block {
    uint8_t bytes[4096 + 256];
    Block() { FillLoopbackPattern(bytes, sizeof bytes, 0); }
  } block;
  for (uint64_t done = 0; done < n;) {
    uint64_t chunk = std::min<uint64_t>(n - done, 4096);
    memcpy(buffer + done, block.bytes + ((pattern_start + done) & 0xFF), (size_t)chunk);
    done += chunk;
  }
  for (const auto& corrupt : config.corrupt)
    if (corrupt.first >= start && corrupt.first - start < n)
      buffer[corrupt.first - start] = corrupt.second;
}

// The words the card's logic has set by now (the calling thread's
// simulated time) over the bytes a read of memory from `position` got.
void SetRegisters(const sim::NodeConfig& config, uint64_t position, uint8_t* into_host,
                  uint64_t n) {
  const int64_t now = sim::ThreadTime();
  const double ticks_per_us = (double)sim::kTicksPerSecond / 1e6;
  for (const sim::RegisterValue& word : config.registers) {
    if ((double)now < word.at_us * ticks_per_us) continue;
    for (uint32_t i = 0; i < word.width; i++) {
      const uint64_t at = word.offset + i;
      if (at >= position && at - position < n)
        into_host[at - position] = (uint8_t)(word.value >> (8 * i));
    }
  }
}

// Bytes a source delivers to a request of n, by its packets in end-of-packet
// mode: at most the rest of the packet, and nothing right after its end.
uint64_t SourceDelivers(const sim::NodeConfig& config, const Handle& handle, NodeState& state,
                        uint64_t n) {
  uint64_t packet = config.packet;
  if (!handle.eop || packet == 0) return n;
  if (state.packet_ended) {
    state.packet_ended = false;
    state.packet_left = packet;
    return 0;
  }
  if (state.packet_left == 0) state.packet_left = packet;
  uint64_t g = std::min(n, state.packet_left);
  state.packet_left -= g;
  if (state.packet_left == 0) state.packet_ended = true;
  return g;
}

// One request's work on the card. `kRole` is what the node is for this
// call: the source of a read, whose bytes go to `into_host`, or the sink of
// a write, taking `from_host`. A memory space plays either role, a channel
// only its own; the script of the role's requests is consumed either way.
// The role is a template argument so that each of ReadFile and WriteFile
// gets a copy with the other role's branches gone: a long loop makes one
// call per round. False with *error; a request the script makes block
// blocks here, unless `blocks` takes the block (an overlapped request, which
// pends instead).
template <NodeKind kRole>
bool Serve(sim::CardState& card, const Handle* handle, uint8_t* into_host, const uint8_t* from_host,
           DWORD request, DWORD* reported, DWORD* error, sim::Call& call,
           sim::Completion::Block* blocks) {
  constexpr bool read = kRole == NodeKind::kSource;
  NodeState& state = card.devices[handle->device].nodes[handle->node];
  const sim::NodeConfig& config = card.node_config[handle->node];
  const std::vector<sim::Completion>& script = read ? config.reads : config.writes;
  size_t& next = read ? state.next_read : state.next_write;
  uint64_t limit = UINT64_MAX;  // scripted: at most this many
  if (next < script.size()) {
    const sim::Completion& completion = script[next++];
    if (completion.block != sim::Completion::Block::kNone) {
      // Cancelled: the request ends with nothing moved.
      if (read) state.pattern_position = 0;
      *error = kErrorOperationAborted;
      if (blocks) {
        *blocks = completion.block;
        return false;
      }
      sim::Block(completion.block);
      sim::SpendLinkTime(0, *handle);
      return false;
    }
    if (completion.fail) {
      // A failed read ends the source's transfer: the next starts the
      // pattern at 0.
      if (read) state.pattern_position = 0;
      sim::SpendLinkTime(0, *handle);
      *error = completion.error;
      return false;
    }
    limit = completion.bytes;
  }

  const NodeKind kind = kNodes[handle->node].kind;
  if (kind != NodeKind::kMemory && kind != kRole) {
    *error = kErrorInvalidFunction;
    return false;
  }
  const uint64_t n = request;
  uint64_t moved;
  if (kind == NodeKind::kMemory) {
    std::vector<uint8_t>& memory = Memory(*handle);
    uint64_t left = state.position < memory.size() ? memory.size() - state.position : 0;
    moved = std::min({n, left, limit});
    if (moved && read) {
      memcpy(into_host, memory.data() + state.position, (size_t)moved);
      // A stuck cell reads as its value, whatever was written to it.
      for (const auto& corrupt : config.corrupt)
        if (corrupt.first >= state.position && corrupt.first - state.position < moved)
          into_host[corrupt.first - state.position] = corrupt.second;
      if (!config.registers.empty()) SetRegisters(config, state.position, into_host, moved);
    }
    if (sim::Logging()) {
      call.offset = (int64_t)state.position;
      call.positioned = true;
    }
    if (moved && !read) memcpy(memory.data() + state.position, from_host, (size_t)moved);
    state.position += moved;
  } else if (!card.config.loopbacks.empty() && sim::LoopbackPeer(handle->node) >= 0) {
    // What the looped h2c node took: cancelled, the request moved nothing.
    uint64_t at = 0;
    bool done = read ? sim::LoopbackRead(handle->device, handle->node, into_host,
                                         std::min(n, limit), &moved, &at)
                     : sim::LoopbackWrite(handle->device, handle->node, from_host,
                                          std::min(n, limit), &moved);
    if (!done) {
      sim::SpendLinkTime(0, *handle);
      *error = kErrorOperationAborted;
      return false;
    }
    // A corrupted byte of a looped c2h node is counted in the stream.
    if (read)
      for (const auto& corrupt : config.corrupt)
        if (corrupt.first >= at && corrupt.first - at < moved)
          into_host[corrupt.first - at] = corrupt.second;
  } else if (read) {
    moved = limit == UINT64_MAX ? SourceDelivers(config, *handle, state, n) : std::min(n, limit);
    // A card that continues its pattern runs it on over every transfer
    // since the open; one that restarts it, from each transfer's start.
    uint64_t pattern_start = config.continues ? state.stream_position : state.pattern_position;
    FillPattern(config, pattern_start, state.pattern_position, into_host, moved);
    state.stream_position += moved;
    // A partial completion leaves the transfer open; a full or empty one
    // ends it, and the next starts the pattern at 0.
    if (moved > 0 && moved < n)
      state.pattern_position += moved;
    else
      state.pattern_position = 0;
  } else {
    moved = std::min(n, limit);
    uint64_t keep =
        std::min(moved, sim::kSinkKeep - std::min(sim::kSinkKeep, (uint64_t)state.taken.size()));
    state.taken.insert(state.taken.end(), from_host, from_host + keep);
    sim::AppendTaken(handle->device, handle->node, from_host, moved);
  }
  // A faulty driver: a scripted count above the request is reported as is.
  uint64_t count = (limit != UINT64_MAX && limit > n) ? limit : moved;
  *reported = (DWORD)std::min<uint64_t>(count, UINT32_MAX);
  call.bytes = *reported;
  // A card gone from the bus answers every read with ones, whatever its
  // node: the bus, not the card, completes the request.
  if (read && card.config.all_ones) memset(into_host, 0xff, (size_t)std::min<uint64_t>(count, n));
  sim::SpendLinkTime(moved, *handle);
  return true;
}

// One read or write request, as ReadFile or WriteFile: on an overlapped
// node it pends (or completes in the call) through the node's port.
template <NodeKind kRole>
BOOL Request(HANDLE file, uint8_t* into_host, const uint8_t* from_host, DWORD request,
             DWORD* reported, OVERLAPPED* overlapped) {
  constexpr bool read = kRole == NodeKind::kSource;
  // The card once: a long loop makes one request per round.
  sim::CardState& card = Card();
  Handle* handle = FindHandle(card, file);
  sim::Call call = CallOn(read ? "ReadFile" : "WriteFile", handle);
  call.size = request;
  if (reported) *reported = 0;
  if (!handle) return Finish(call, false, kErrorInvalidHandle);
  DWORD error = 0;
  if (!overlapped) {
    if (handle->overlapped || !reported) return Finish(call, false, kErrorInvalidParameter);
    bool ok =
        Serve<kRole>(card, handle, into_host, from_host, request, reported, &error, call, nullptr);
    return Finish(call, ok, error);
  }
  if (!handle->overlapped || !sim::IsPortHandle(handle->port))
    return Finish(call, false, kErrorInvalidParameter);

  // A memory space is at the request's own place; a channel keeps its
  // own, the order of the requests.
  NodeState& state = StateOf(*handle);
  if (kNodes[handle->node].kind == NodeKind::kMemory)
    state.position = (uint64_t)overlapped->OffsetHigh << 32 | overlapped->Offset;
  uint64_t& pattern = *sim::PatternOf(handle, file, overlapped);
  state.pattern_position = pattern;
  const bool in_call = card.node_config[handle->node].completes_in_call;
  sim::Answer answer;
  sim::RequestTime time;
  if (!in_call) sim::SetQueuedTime(&time);
  answer.ok = Serve<kRole>(card, handle, into_host, from_host, request, &answer.bytes,
                           &answer.error, call, in_call ? nullptr : &answer.block);
  sim::SetQueuedTime(nullptr);
  pattern = state.pattern_position;
  if (in_call) {
    // A request that fails in its call queues no completion.
    if (!answer.ok) return Finish(call, false, answer.error);
    sim::Pend(handle, file, overlapped, answer, nullptr);
    if (reported) *reported = answer.bytes;
    return Finish(call, true, 0);
  }
  sim::Pend(handle, file, overlapped, answer, &time);
  return Finish(call, false, ERROR_IO_PENDING);
}

}  // namespace

Handle* HandleOf(HANDLE file) { return FindHandle(file); }

HANDLE CreateFileA(const char* path, DWORD access, DWORD share_mode, void* security,
                   DWORD disposition, DWORD attributes, HANDLE template_file) {
  (void)security;
  (void)template_file;
  sim::Call call;
  call.name = "CreateFileA";
  call.target = path ? path : "";
  call.access = access;
  call.share = share_mode;
  call.disposition = disposition;
  call.attributes = attributes;

  uint32_t device;
  int node;
  if (!path || !FindNode(path, &device, &node)) {
    Finish(call, false, kErrorFileNotFound);
    return INVALID_HANDLE_VALUE;
  }
  uint32_t open_error = sim::ConfigFor(node).open_error;
  if (open_error) {
    Finish(call, false, open_error);
    return INVALID_HANDLE_VALUE;
  }
  const sim::Completion::Block stall = sim::ConfigFor(node).open_block;
  if (stall != sim::Completion::Block::kNone) {
    // Cancelled: the open fails as a cancelled request does.
    sim::Block(stall);
    Finish(call, false, kErrorOperationAborted);
    return INVALID_HANDLE_VALUE;
  }
  sim::CardState& card = Card();
  size_t slot = 0;
  bool opened = false;
  {
    std::lock_guard<std::mutex> held(card.open_lock);
    NodeState& state = card.devices[device].nodes[node];
    if (!state.open) {
      opened = true;
      state.open = true;
      state.position = 0;
      state.pattern_position = 0;
      state.stream_position = 0;
      state.packet_left = 0;
      state.packet_ended = false;
      state.fresh = true;
      if (kNodes[node].kind != NodeKind::kMemory)
        card.devices[device].open_channels[sim::DirectionOf(node)].fetch_add(1);
      // The lowest free slot, as a Windows handle table hands them out.
      while (card.handles[slot].in_use.load(std::memory_order_relaxed)) slot++;
      Handle& handle = card.handles[slot];
      handle.device = device;
      handle.node = node;
      handle.eop = (attributes & FILE_ATTRIBUTE_ARCHIVE) != 0;
      handle.overlapped = (attributes & FILE_FLAG_OVERLAPPED) != 0;
      handle.port = nullptr;
      handle.key = 0;
      handle.has_end = false;
      handle.channel_end = 0;
      handle.in_use.store(true, std::memory_order_release);
    }
  }
  if (!opened) {
    Finish(call, false, kErrorSharingViolation);
    return INVALID_HANDLE_VALUE;
  }
  Finish(call, true, 0);
  return (HANDLE)(kHandleBase + 4 * slot);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD move_method) {
  Handle* handle = FindHandle(file);
  sim::Call call = CallOn("SetFilePointerEx", handle);
  call.offset = distance.QuadPart;
  if (!handle) return Finish(call, false, kErrorInvalidHandle);
  uint32_t seek_error = sim::ConfigFor(handle->node).seek_error;
  if (seek_error) return Finish(call, false, seek_error);

  NodeState& state = StateOf(*handle);
  int64_t origin = 0;
  if (move_method == FILE_CURRENT)
    origin = (int64_t)state.position;
  else if (move_method == FILE_END)
    origin = (int64_t)kNodes[handle->node].size;
  else if (move_method != FILE_BEGIN)
    return Finish(call, false, kErrorInvalidParameter);
  int64_t target = origin + distance.QuadPart;
  if (distance.QuadPart < 0 && target < 0) return Finish(call, false, kErrorNegativeSeek);
  state.position = (uint64_t)target;
  if (new_position) new_position->QuadPart = target;
  return Finish(call, true, 0);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes_to_read, DWORD* bytes_read,
              OVERLAPPED* overlapped) {
  return Request<NodeKind::kSource>(file, (uint8_t*)buffer, nullptr, bytes_to_read, bytes_read,
                                    overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written,
               OVERLAPPED* overlapped) {
  return Request<NodeKind::kSink>(file, nullptr, (const uint8_t*)buffer, bytes_to_write,
                                  bytes_written, overlapped);
}

BOOL CloseHandle(HANDLE object) {
  // A thread's handle holds nothing of the card's.
  DWORD thread = 0;
  if (sim::IsThreadHandle(object, &thread)) return TRUE;
  if (sim::IsPortHandle(object)) return sim::ClosePort(object);
  Handle* handle = FindHandle(object);
  sim::Call call = CallOn("CloseHandle", handle);
  if (!handle) return Finish(call, false, kErrorInvalidHandle);
  // The node is still this handle's: its memory is written back before
  // another handle may open it.
  NodeState& state = StateOf(*handle);
  const NodeKind kind = kNodes[handle->node].kind;
  if (kind == NodeKind::kMemory) sim::StoreMemory(handle->device, handle->node, state.memory);
  {
    std::lock_guard<std::mutex> held(Card().open_lock);
    if (kind != NodeKind::kMemory)
      Card().devices[handle->device].open_channels[sim::DirectionOf(handle->node)].fetch_sub(1);
    state.open = false;
    handle->in_use.store(false, std::memory_order_release);
  }
  return Finish(call, true, 0);
}

}  // namespace sim
