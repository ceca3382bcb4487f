// Overlapped requests on the simulated card and the completion ports they
// complete through. A request is answered when it is made (its data moved
// then, in the order of the requests) and completes at its time on the
// clock of the thread that made it: its latency runs from its submission,
// its bytes move at the channel's rate after the channel's previous request
// has moved its own, so a request made at s completes at
// max(s + L, the end of the previous data phase) + S/R. A request the
// script makes hang stays in flight until it is cancelled; a stuck one
// never comes back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "backends/sim/card_state.h"

namespace sim {
namespace {

struct Pending {
  HANDLE file = nullptr;
  OVERLAPPED* overlapped = nullptr;
  ULONG_PTR key = 0;
  double due = 0;  // on the simulated clock, in ticks
  Answer answer;
  bool cancelled = false;
};

struct Port {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Pending> pending;  // in the order they were made
  // The completion a wait last moved its thread's clock on to: a call
  // without a wait takes those due by then, as they are due at once.
  double reached = 0;
  std::map<std::pair<HANDLE, const OVERLAPPED*>, uint64_t> pattern;
};

// Port handles, in steps of 4 from their base: below the thread handles,
// above every node's and device-information set's.
constexpr uintptr_t kPortHandleBase = (uintptr_t)1 << 29;

std::mutex ports_lock;
// Never destroyed: a port whose request is stuck is the card's until the
// process ends, and the process's own ending must not free it under a
// thread that still waits on it.
std::map<uintptr_t, Port*>& ports = *new std::map<uintptr_t, Port*>();
// Closed ports whose requests are still the card's (stuck): kept, and
// known, for the life of the process.
std::vector<Port*>& kept_ports = *new std::vector<Port*>();
uintptr_t next_port = kPortHandleBase;

Port* PortOf(HANDLE handle) {
  std::lock_guard<std::mutex> held(ports_lock);
  auto found = ports.find((uintptr_t)handle);
  return found == ports.end() ? nullptr : found->second;
}

bool Ready(const Pending& request) {
  return request.answer.block == Completion::Block::kNone || request.cancelled;
}

}  // namespace

bool IsPortHandle(HANDLE handle) { return PortOf(handle) != nullptr; }

BOOL ClosePort(HANDLE handle) {
  Port* port = nullptr;
  {
    std::lock_guard<std::mutex> held(ports_lock);
    auto found = ports.find((uintptr_t)handle);
    if (found == ports.end()) {
      SetLastError(kErrorInvalidHandle);
      return FALSE;
    }
    port = found->second;
    ports.erase(found);
  }
  // A request still in flight (stuck) keeps its port: the card may yet
  // look at it, as a driver holds a request it never completes.
  bool idle;
  {
    std::lock_guard<std::mutex> held(port->lock);
    idle = port->pending.empty();
  }
  if (idle) {
    delete port;
  } else {
    std::lock_guard<std::mutex> held(ports_lock);
    kept_ports.push_back(port);
  }
  return TRUE;
}

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing, ULONG_PTR key, DWORD threads) {
  (void)threads;
  Handle* node = file == INVALID_HANDLE_VALUE ? nullptr : HandleOf(file);
  if (file != INVALID_HANDLE_VALUE && (!node || !node->overlapped || node->port)) {
    SetLastError(node ? kErrorInvalidParameter : kErrorInvalidHandle);
    return nullptr;
  }
  HANDLE port = existing;
  if (!port) {
    std::lock_guard<std::mutex> held(ports_lock);
    port = (HANDLE)next_port;
    next_port += 4;
    ports[(uintptr_t)port] = new Port();
  } else if (!PortOf(port)) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  if (node) {
    node->port = port;
    node->key = key;
    // A handle of the same value before it was another open's.
    Port* joined = PortOf(port);
    std::lock_guard<std::mutex> held(joined->lock);
    for (auto at = joined->pattern.begin(); at != joined->pattern.end();)
      at = at->first.first == file ? joined->pattern.erase(at) : std::next(at);
  }
  return port;
}

uint64_t* PatternOf(Handle* handle, HANDLE file, const OVERLAPPED* overlapped) {
  Port* port = PortOf(handle->port);
  std::lock_guard<std::mutex> held(port->lock);
  return &port->pattern[std::make_pair(file, overlapped)];
}

void Pend(Handle* handle, HANDLE file, OVERLAPPED* overlapped, const Answer& answer,
          const RequestTime* time) {
  Port* port = PortOf(handle->port);
  if (!port) return;
  Pending request;
  request.file = file;
  request.overlapped = overlapped;
  request.key = handle->key;
  request.answer = answer;
  request.due = (double)ThreadTime();
  if (time && answer.block == Completion::Block::kNone) {
    double start = request.due + time->latency;
    if (handle->has_end && handle->channel_end > start) start = handle->channel_end;
    request.due = start + time->data;
    handle->channel_end = request.due;
    handle->has_end = true;
  }
  std::lock_guard<std::mutex> held(port->lock);
  port->pending.push_back(request);
  port->changed.notify_all();
}

BOOL GetQueuedCompletionStatus(HANDLE handle, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped,
                               DWORD milliseconds) {
  *overlapped = nullptr;
  Port* port = PortOf(handle);
  if (!port) {
    SetLastError(kErrorInvalidHandle);
    return FALSE;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> held(port->lock);
  for (;;) {
    std::vector<Pending>& pending = port->pending;
    size_t first = pending.size();
    for (size_t i = 0; i < pending.size(); i++)
      if (Ready(pending[i]) && (first == pending.size() || pending[i].due < pending[first].due))
        first = i;
    if (first < pending.size()) {
      const double now = std::max((double)ThreadTime(), port->reached);
      Pending& request = pending[first];
      // On simulated time a wait takes as long as the request has left.
      if (request.due <= now || milliseconds > 0) {
        if (request.due > now) {
          AdvanceThreadTime((int64_t)std::floor(request.due));
          port->reached = request.due;
        }
        Pending done = request;
        pending.erase(pending.begin() + (long)first);
        *bytes = done.answer.ok ? done.answer.bytes : 0;
        *key = done.key;
        *overlapped = done.overlapped;
        if (done.answer.ok) return TRUE;
        SetLastError(done.answer.error);
        return FALSE;
      }
    }
    if (milliseconds == 0 || port->changed.wait_until(held, deadline) == std::cv_status::timeout) {
      SetLastError(WAIT_TIMEOUT);
      return FALSE;
    }
  }
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
  Handle* node = HandleOf(file);
  Call call;
  if (Logging()) {
    call.name = "CancelIoEx";
    call.target = node ? kNodeTable[node->node].name : "?";
  }
  if (!node) return Finish(call, false, kErrorInvalidHandle);
  Port* port = PortOf(node->port);
  bool found = false;
  if (port) {
    std::lock_guard<std::mutex> held(port->lock);
    for (Pending& request : port->pending) {
      if (request.file != file || (overlapped && request.overlapped != overlapped)) continue;
      found = true;
      // A request the card has answered completes as it was answered; a
      // stuck one ignores the cancel.
      if (request.answer.block != Completion::Block::kHang || request.cancelled) continue;
      request.cancelled = true;
      request.due = (double)ThreadTime();
    }
    port->changed.notify_all();
  }
  return Finish(call, found, kErrorNotFound);
}

}  // namespace sim
