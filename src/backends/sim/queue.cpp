#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "backends/sim/card_state.h"
#include "backends/sim/sim_queue.h"
#include "backends/win32/win32_node.h"

namespace sim {
namespace {

struct Queued {
  uint64_t tag = 0;
  double complete = 0;  // simulated time of its completion, in ticks
  QueueCompletion result;
  // Scripted to block: a hang completes once cancelled, a stuck request
  // never.
  Completion::Block block = Completion::Block::kNone;
  bool cancelled = false;
  // A request of a looped node waits, in flight, for the loop's bytes (or
  // room for them): its submission does not, for the write that would give
  // them may be this thread's own next submission. Made once they are
  // there, in the order of submission.
  bool looped = false;
  size_t entry = 0;  // its place in the node's script, taken at its submission
  bool write = false;
  void* buffer = nullptr;
  uint32_t size = 0;
  double submitted = 0;
};

// A queue is its owner's thread's alone, as the node's handle is: nothing
// here takes a lock.
struct SimQueue {
  HANDLE file = nullptr;
  uint32_t depth = 0;
  bool has_end = false;
  double channel_end = 0;  // the end of the channel's last data phase
  std::vector<Queued> in_flight;
  // Where each tag's transfer is in the source's pattern: a request that
  // continues a short one goes on with it, and one of a new transfer,
  // after a whole completion, starts it again.
  std::map<uint64_t, uint64_t> pattern;
};

SimQueue* QueueOf(QueueHandle queue) { return (SimQueue*)queue; }

bool Ready(const Queued& request) {
  return (request.block == Completion::Block::kNone && !request.looped) || request.cancelled;
}

bool Looped(const Handle& node) {
  return !Card().config.loopbacks.empty() && LoopbackPeer(node.node) >= 0;
}

// Makes the request on the card and places it on the clock: its latency
// from its submission, its data phase after the channel's previous one and
// not before now (a looped request's bytes came no earlier).
void Make(SimQueue* queue, Queued* request, bool write, void* buffer, uint32_t size) {
  Handle* node = HandleOf(queue->file);
  NodeState& state = Card().devices[node->device].nodes[node->node];
  state.pattern_position = queue->pattern[request->tag];
  RequestTime time;
  SetQueuedTime(&time);
  DWORD reported = 0;
  BOOL done = write ? WriteFile(queue->file, buffer, size, &reported, nullptr)
                    : ReadFile(queue->file, buffer, size, &reported, nullptr);
  SetQueuedTime(nullptr);
  queue->pattern[request->tag] = state.pattern_position;
  request->result.done = done != FALSE;
  request->result.reported = reported;
  request->result.error = done ? 0 : GetLastError();
  // A card gone from the bus answers every read with ones.
  if (done && !write && Card().config.all_ones)
    memset(buffer, 0xff, reported < size ? reported : size);
  double start = std::max(request->submitted + time.latency, (double)ThreadTime());
  if (queue->has_end && queue->channel_end > start) start = queue->channel_end;
  request->complete = start + time.data;
  queue->channel_end = request->complete;
  queue->has_end = true;
}

// The looped requests whose bytes (or room) are there, made in the order
// of submission; the first that must wait is waited for up to `wait_ms`.
void MakeLooped(SimQueue* queue, int32_t wait_ms) {
  Handle* node = HandleOf(queue->file);
  for (Queued& request : queue->in_flight) {
    if (!request.looped || request.cancelled) continue;
    if (!LoopbackReady(node->device, node->node, request.write, request.size, wait_ms)) return;
    wait_ms = 0;
    request.looped = false;
    // At most a buffer's worth at once, so that a write larger than the
    // loop's buffer does not wait inside the card for the rest.
    uint32_t size = request.size;
    if (request.write && Card().config.loopback_depth < size)
      size = (uint32_t)Card().config.loopback_depth;
    NodeState& state = Card().devices[node->device].nodes[node->node];
    size_t& next = request.write ? state.next_write : state.next_read;
    const size_t after = next;
    next = request.entry;
    Make(queue, &request, request.write, request.buffer, size);
    next = after;
  }
}

QueueHandle Open(NodeHandle node, uint32_t depth, uint32_t* error, std::string* why) {
  // The node as the Windows backend's record opened it, for one request
  // at a time: this queue makes its requests so.
  HANDLE file = NodeOf(node)->file;
  if (!HandleOf(file) || depth == 0) {
    *error = kErrorInvalidHandle;
    *why = "no such node open";
    return kNoQueue;
  }
  auto* queue = new SimQueue();
  queue->file = file;
  queue->depth = depth;
  queue->in_flight.reserve(depth);
  return (QueueHandle)queue;
}

bool Submit(QueueHandle handle, bool write, void* buffer, uint32_t size, uint64_t offset,
            uint64_t tag, uint32_t* error) {
  SimQueue* queue = QueueOf(handle);
  Handle* node = HandleOf(queue->file);
  if (!node) {
    *error = kErrorInvalidHandle;
    return false;
  }
  if (queue->in_flight.size() >= queue->depth) {
    *error = kErrorInvalidParameter;
    return false;
  }
  Queued request;
  request.tag = tag;
  request.result.tag = tag;
  // A request scripted to block takes the script's place now and stays in
  // flight; the rest are answered at once and complete on the clock.
  NodeState& state = Card().devices[node->device].nodes[node->node];
  const NodeConfig& config = ConfigFor(node->node);
  const std::vector<Completion>& script = write ? config.writes : config.reads;
  size_t& next = write ? state.next_write : state.next_read;
  if (next < script.size() && script[next].block != Completion::Block::kNone) {
    request.block = script[next++].block;
    request.result.error = kErrorOperationAborted;
    queue->in_flight.push_back(request);
    return true;
  }
  request.submitted = (double)ThreadTime();
  if (Looped(*node)) {
    // Its script's completion is the next at its submission, whenever it
    // is made.
    request.entry = next++;
    request.looped = true;
    request.write = write;
    request.buffer = buffer;
    request.size = size;
    queue->in_flight.push_back(request);
    MakeLooped(queue, 0);
    return true;
  }
  // A channel keeps its own place: its requests move in submission order.
  // Memory is reached at each request's own offset, as a real node's queue
  // reaches it, so that the rest of a short request goes where it belongs.
  if (kNodes[node->node].kind == NodeKind::kMemory) state.position = offset;
  Make(queue, &request, write, buffer, size);
  queue->in_flight.push_back(request);
  return true;
}

int Reap(QueueHandle handle, QueueCompletion* into, int most, int32_t wait_ms, uint32_t* error) {
  (void)error;
  SimQueue* queue = QueueOf(handle);
  std::vector<Queued>& in_flight = queue->in_flight;
  // With nothing to give back yet, the wait is for a looped request's bytes.
  bool ready = false, looped = false;
  for (const Queued& request : in_flight) {
    ready = ready || Ready(request);
    looped = looped || (request.looped && !request.cancelled);
  }
  MakeLooped(queue, ready ? 0 : wait_ms);
  bool any = false;
  double first = 0;
  for (const Queued& request : in_flight)
    if (Ready(request) && (!any || request.complete < first)) {
      first = request.complete;
      any = true;
    }
  if (!any) {
    // Only blocked requests: nothing comes back unless cancelled, and
    // only the owner cancels.
    if (!in_flight.empty() && wait_ms > 0 && !looped)
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return 0;
  }
  AdvanceThreadTime((int64_t)std::floor(first));
  int count = 0;
  for (size_t i = 0; i < in_flight.size() && count < most;) {
    if (Ready(in_flight[i]) && in_flight[i].complete <= first) {
      into[count++] = in_flight[i].result;
      in_flight.erase(in_flight.begin() + (long)i);
    } else {
      i++;
    }
  }
  return count;
}

bool Cancel(QueueHandle handle, uint64_t tag, bool all, uint32_t* error) {
  SimQueue* queue = QueueOf(handle);
  bool found = false;
  for (Queued& request : queue->in_flight) {
    if (!all && request.tag != tag) continue;
    found = true;
    // A request the card has answered completes as it was answered; a
    // stuck one ignores the cancel.
    if ((request.block != Completion::Block::kHang && !request.looped) || request.cancelled)
      continue;
    request.cancelled = true;
    request.complete = (double)ThreadTime();
    if (request.looped) request.result.error = kErrorOperationAborted;
  }
  if (!found) *error = kErrorNotFound;
  return found;
}

void Close(QueueHandle handle) { delete QueueOf(handle); }

}  // namespace

const BackendQueue kSimQueue = {Open, Submit, Reap, Cancel, Close};

}  // namespace sim
