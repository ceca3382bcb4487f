// The Windows backend's queue: a node opened again with FILE_FLAG_OVERLAPPED,
// an OVERLAPPED per request in flight, their completions through an I/O
// completion port, CancelIoEx for one request or all. Built on the
// system's calls for kdma_perf.exe and on the simulated driver's
// (KDMA_WIN32_ON_SIM) for the simulated card, whose queue this is.
#include <cstring>
#include <vector>

#include "backends/win32/win32_backend.h"
#include "backends/win32/win32_node.h"
#include "core/driver_contract.h"

namespace {

struct Request {
  OVERLAPPED overlapped;  // first: the port gives back its address
  uint64_t tag;
  bool in_flight;  // until the port gives it back
};

// A queue is its owner's thread's alone, as a node's handle is.
struct Queue {
  Win32Node* node = nullptr;
  HANDLE port = nullptr;
  // Made once: the driver holds their addresses. A tag below the depth
  // (a slot's) keeps its own request, so that a transfer's requests come
  // with the same OVERLAPPED; any other takes one not in flight.
  std::vector<Request> requests;
  // Requests that failed in their call: the port gives nothing back for
  // those, so they are reaped from here, first.
  std::vector<QueueCompletion> answered;
  uint32_t in_flight = 0;
};

Queue* QueueOf(QueueHandle queue) { return (Queue*)queue; }

// A request's end as the system tells it. The end of a file is an empty
// completion, as a request alone meets it: an overlapped read there fails
// with ERROR_HANDLE_EOF instead.
void Settle(bool done, DWORD error, DWORD bytes, QueueCompletion* into) {
  into->done = done || error == ERROR_HANDLE_EOF;
  into->reported = done ? bytes : 0;
  into->error = into->done ? 0 : error;
}

QueueHandle Open(NodeHandle handle, uint32_t depth, uint32_t* error, std::string* why) {
  Win32Node* node = NodeOf(handle);
  if (depth == 0) {
    *error = ERROR_INVALID_PARAMETER;
    *why = "a queue keeps one request at least";
    return kNoQueue;
  }
  auto* queue = new Queue();
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!port) {
    *error = GetLastError();
    *why = "the system gave the node no completion port";
    delete queue;
    return kNoQueue;
  }
  node->port = port;
  node->key = (ULONG_PTR)queue;
  DWORD code = 0;
  if (!UseNodeFor(node, true, &code)) {
    *error = code;
    *why = "the node would not open for overlapped requests";
    node->port = nullptr;
    CloseHandle(port);
    UseNodeFor(node, false, &code);
    delete queue;
    return kNoQueue;
  }
  queue->node = node;
  queue->port = port;
  queue->requests.resize(depth);
  return (QueueHandle)queue;
}

bool Submit(QueueHandle handle, bool write, void* buffer, uint32_t size, uint64_t offset,
            uint64_t tag, uint32_t* error) {
  Queue* queue = QueueOf(handle);
  std::vector<Request>& requests = queue->requests;
  size_t index = tag < requests.size() && !requests[(size_t)tag].in_flight ? (size_t)tag : 0;
  while (index < requests.size() && requests[index].in_flight) index++;
  if (index == requests.size()) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Back from lone requests (a step of depth 1) to queued ones.
  DWORD code = 0;
  if (!UseNodeFor(queue->node, true, &code)) {
    *error = code;
    return false;
  }
  Request& request = requests[index];
  memset(&request.overlapped, 0, sizeof request.overlapped);
  request.overlapped.Offset = (DWORD)offset;
  request.overlapped.OffsetHigh = (DWORD)(offset >> 32);
  request.tag = tag;
  HANDLE file = queue->node->file;
  BOOL done = write ? WriteFile(file, buffer, size, nullptr, &request.overlapped)
                    : ReadFile(file, buffer, size, nullptr, &request.overlapped);
  code = done ? 0 : GetLastError();
  // Done at once (a driver that does not pend) or pending: either way its
  // completion comes through the port.
  if (done || code == ERROR_IO_PENDING) {
    request.in_flight = true;
    queue->in_flight++;
    return true;
  }
  QueueCompletion failed;
  failed.tag = tag;
  Settle(false, code, 0, &failed);
  queue->answered.push_back(failed);
  return true;
}

int Reap(QueueHandle handle, QueueCompletion* into, int most, int32_t wait_ms, uint32_t* error) {
  Queue* queue = QueueOf(handle);
  int count = 0;
  size_t taken = 0;
  while (count < most && taken < queue->answered.size()) into[count++] = queue->answered[taken++];
  queue->answered.erase(queue->answered.begin(), queue->answered.begin() + (long)taken);
  while (count < most && queue->in_flight > 0) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const DWORD wait = count == 0 && wait_ms > 0 ? (DWORD)wait_ms : 0;
    BOOL done = GetQueuedCompletionStatus(queue->port, &bytes, &key, &overlapped, wait);
    const DWORD code = done ? 0 : GetLastError();
    if (!overlapped) {
      // Nothing in that time, or the port itself failed.
      if (done || code == WAIT_TIMEOUT || count > 0) return count;
      *error = code;
      return -1;
    }
    // Only a request of this queue's, still in flight, is taken.
    const uintptr_t at = (uintptr_t)overlapped, first = (uintptr_t)queue->requests.data();
    const size_t index = (size_t)((at - first) / sizeof(Request));
    if (key != (ULONG_PTR)queue || at < first || (at - first) % sizeof(Request) != 0 ||
        index >= queue->requests.size() || !queue->requests[index].in_flight)
      continue;
    Request* request = &queue->requests[index];
    request->in_flight = false;
    queue->in_flight--;
    QueueCompletion& completion = into[count++];
    completion = QueueCompletion();
    completion.tag = request->tag;
    Settle(done != FALSE, code, bytes, &completion);
  }
  return count;
}

bool Cancel(QueueHandle handle, uint64_t tag, bool all, uint32_t* error) {
  Queue* queue = QueueOf(handle);
  HANDLE file = queue->node->file;
  if (all) {
    if (CancelIoEx(file, nullptr)) return true;
    *error = GetLastError();
    return false;
  }
  for (Request& request : queue->requests) {
    if (!request.in_flight || request.tag != tag) continue;
    if (CancelIoEx(file, &request.overlapped)) return true;
    *error = GetLastError();
    return false;
  }
  *error = ERROR_NOT_FOUND;
  return false;
}

void Close(QueueHandle handle) {
  Queue* queue = QueueOf(handle);
  // A request the driver still holds may yet write its OVERLAPPED and its
  // buffer: the queue stays as it is until the process ends.
  if (queue->in_flight > 0) return;
  // The node goes back to one request at a time, as it was opened.
  Win32Node* node = queue->node;
  DWORD code = 0;
  UseNodeFor(node, false, &code);
  node->port = nullptr;
  CloseHandle(queue->port);
  delete queue;
}

const BackendQueue kOverlappedQueue = {Open, Submit, Reap, Cancel, Close};

}  // namespace

#ifdef KDMA_WIN32_ON_SIM
const BackendQueue& sim::Win32QueueOnSim(void) { return kOverlappedQueue; }
#else
const BackendQueue& Win32Queue(void) { return kOverlappedQueue; }
#endif
