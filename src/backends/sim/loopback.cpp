// Card logic that returns the host-to-card stream on a card-to-host
// channel: a bounded buffer per looped pair and device, between the thread
// that writes the h2c node and the one that reads the c2h node. Its waits
// are the blocked requests' (blocking.cpp), under their lock, so that
// CancelSynchronousIo ends them as it ends a `hang`.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "backends/sim/card_state.h"

namespace sim {
namespace {

struct Loop {
  std::vector<uint8_t> ring;  // loopback_depth bytes
  uint64_t written = 0;       // bytes put in since the run began
  uint64_t read = 0;          // bytes taken out
};

// By device and h2c node; under the blocked requests' lock.
std::map<std::pair<uint32_t, int>, Loop> loops;

int NodeIndex(const std::string& name) {
  for (int n = 0; n < kNodeTableSize; n++)
    if (name == kNodeTable[n].name) return n;
  return -1;
}

Loop& LoopOf(uint32_t device, int h2c) {
  Loop& loop = loops[{device, h2c}];
  if (loop.ring.empty()) loop.ring.resize((size_t)Card().config.loopback_depth);
  return loop;
}

bool HasRoom(const void* context) {
  const Loop& loop = *(const Loop*)context;
  return loop.written - loop.read < loop.ring.size();
}

bool HasBytes(const void* context) {
  const Loop& loop = *(const Loop*)context;
  return loop.written > loop.read;
}

// A queued request on a loop: its bytes, or room for them, are there.
struct Request {
  const Loop* loop;
  bool write;
  uint64_t n;
};

bool CanComplete(const void* context) {
  const Request& r = *(const Request*)context;
  const uint64_t depth = r.loop->ring.size();
  const uint64_t held = r.loop->written - r.loop->read;
  const uint64_t whole = std::min(r.n, depth);
  return r.write ? depth - held >= whole : held >= whole;
}

}  // namespace

int LoopbackPeer(int node) {
  for (const auto& pair : Card().config.loopbacks) {
    if (pair.first == kNodeTable[node].name) return NodeIndex(pair.second);
    if (pair.second == kNodeTable[node].name) return NodeIndex(pair.first);
  }
  return -1;
}

void ResetLoopbacks(void) {
  std::unique_lock<std::mutex> held = LockBlocked();
  loops.clear();
}

bool LoopbackWrite(uint32_t device, int h2c, const uint8_t* bytes, uint64_t n, uint64_t* placed) {
  *placed = 0;
  std::unique_lock<std::mutex> held = LockBlocked();
  Loop& loop = LoopOf(device, h2c);
  const uint64_t depth = loop.ring.size();
  while (*placed < n) {
    if (!WaitCancellable(held, HasRoom, &loop)) return false;
    uint64_t room = depth - (loop.written - loop.read);
    uint64_t chunk = std::min(room, n - *placed);
    for (uint64_t done = 0; done < chunk;) {
      uint64_t at = (loop.written + done) % depth;
      uint64_t piece = std::min(chunk - done, depth - at);
      memcpy(loop.ring.data() + at, bytes + *placed + done, (size_t)piece);
      done += piece;
    }
    loop.written += chunk;
    *placed += chunk;
    NotifyBlocked();
  }
  return true;
}

bool LoopbackRead(uint32_t device, int c2h, uint8_t* bytes, uint64_t n, uint64_t* taken,
                  uint64_t* at) {
  *taken = 0;
  int h2c = LoopbackPeer(c2h);
  std::unique_lock<std::mutex> held = LockBlocked();
  Loop& loop = LoopOf(device, h2c);
  const uint64_t depth = loop.ring.size();
  if (!WaitCancellable(held, HasBytes, &loop)) return false;
  *at = loop.read;
  uint64_t chunk = std::min(loop.written - loop.read, n);
  for (uint64_t done = 0; done < chunk;) {
    uint64_t from = (loop.read + done) % depth;
    uint64_t piece = std::min(chunk - done, depth - from);
    memcpy(bytes + done, loop.ring.data() + from, (size_t)piece);
    done += piece;
  }
  loop.read += chunk;
  *taken = chunk;
  NotifyBlocked();
  return true;
}

bool LoopbackReady(uint32_t device, int node, bool write, uint64_t n, int32_t wait_ms) {
  std::unique_lock<std::mutex> held = LockBlocked();
  Request request = {&LoopOf(device, write ? node : LoopbackPeer(node)), write, n};
  return WaitReadyFor(held, CanComplete, &request, wait_ms);
}

}  // namespace sim
