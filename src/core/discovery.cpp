#include "core/discovery.h"

#include <cstring>

#include "core/watchdog.h"
#include "sys/errors.h"

namespace {

void CopyPath(char* destination, uint64_t capacity, const char* path) {
  // Without this, capacity - 1 would wrap around, and there is no room even for the terminator.
  if (capacity == 0) return;
  // A capacity that no signed 32-bit count can express is taken as a
  // caller's mistake: the buffer is only terminated.
  if (capacity > 2147483647u) {
    destination[0] = '\0';
    return;
  }
  size_t length = strlen(path);
  // Longer paths are cut to leave room for the terminator: capacity 8 keeps 7 characters.
  if (length > capacity - 1) length = (size_t)(capacity - 1);
  memcpy(destination, path, length);
  destination[length] = '\0';
}

}  // namespace

uint32_t GetDevices(const Backend& backend, int64_t wanted, char* path_buffer, uint64_t capacity,
                    Enumeration* how) {
  backend.enumerate(how);
  const uint32_t count = (uint32_t)how->paths.size();
  if (count == 0) return 0;
  // A negative index selects the last device; one past the end leaves the buffer untouched.
  if (wanted < 0)
    CopyPath(path_buffer, capacity, how->paths.back().c_str());
  else if (wanted < (int64_t)count)
    CopyPath(path_buffer, capacity, how->paths[(size_t)wanted].c_str());
  return count;
}

DeviceSearch FindDevice(const Backend& backend, int64_t wanted) {
  DeviceSearch search;
  Enumeration how;
  search.count = GetDevices(backend, wanted, search.interface_path, kMaxDevicePath, &how);
  search.end = how.end;
  search.error = how.error;
  // With two devices, -1, 0 and 1 are found and 2 is not.
  search.found = search.count > 0 && wanted < (int64_t)search.count;
  return search;
}

bool ComposeNodePath(const Backend& backend, const char* interface_path, const char* devnode,
                     char* node_path) {
  memset(node_path, 0, kMaxDevicePath);
  size_t base = strlen(interface_path);
  size_t node = strlen(devnode);
  // The sum counts the separator, and one more byte stays reserved for the terminator.
  if (base + 1 + node > kMaxDevicePath - 1) return false;
  memcpy(node_path, interface_path, base);
  node_path[base] = backend.node_separator;
  // The extra byte copied is the node name's terminator.
  memcpy(node_path + base + 1, devnode, node + 1);
  return true;
}

NodeOpening OpenGuardedNode(const Backend& backend, const char* node_path, bool eop_flush,
                            RequestWatch* watch) {
  NodeOpening opening;
  if (watch && !BeginRequest(watch)) {
    opening.failure = OpenFailure::kOpen;
    opening.error = kErrorOperationAborted;
    return opening;
  }
  opening.node = backend.open(node_path, eop_flush, &opening.error);
  if (watch && EndRequest(watch)) {
    // Over the limit, or interrupted: the run is ending.
    if (opening.node != kNoNode) backend.close(opening.node);
    opening.node = kNoNode;
    opening.error = kErrorOperationAborted;
  }
  if (opening.node == kNoNode) opening.failure = OpenFailure::kOpen;
  return opening;
}

NodeOpening OpenNodeAt(const Backend& backend, const char* node_path, bool eop_flush,
                       uint64_t address, RequestWatch* watch) {
  NodeOpening opening = OpenGuardedNode(backend, node_path, eop_flush, watch);
  if (opening.failure != OpenFailure::kNone) return opening;
  if (!backend.position(opening.node, address, &opening.error))
    opening.failure = OpenFailure::kPosition;
  return opening;
}

NodeOpening OpenDeviceNode(const Backend& backend, const char* interface_path, const char* devnode,
                           bool eop_flush, uint64_t address, char* node_path, RequestWatch* watch) {
  if (ComposeNodePath(backend, interface_path, devnode, node_path))
    return OpenNodeAt(backend, node_path, eop_flush, address, watch);
  NodeOpening opening;
  opening.failure = OpenFailure::kPathTooLong;
  return opening;
}

bool NodePresent(const Backend& backend, const char* interface_path, const char* devnode,
                 RunGuard* guard) {
  char node_path[kMaxDevicePath];
  if (!ComposeNodePath(backend, interface_path, devnode, node_path)) return false;
  uint32_t error = 0;
  NodeHandle node = kNoNode;
  if (!guard) {
    node = backend.open(node_path, false, &error);
  } else {
    RequestWatch watch;
    watch.opens = true;
    WatchThisThread(guard, &watch, backend, false, node_path);
    if (BeginRequest(&watch)) {
      node = backend.open(node_path, false, &error);
      if (EndRequest(&watch) && node == kNoNode) error = kErrorOperationAborted;
    } else {
      error = kErrorOperationAborted;
    }
    UnwatchThisThread(guard, &watch);
    if (!guard->interrupted.load()) guard->stop.store(false);
  }
  if (node != kNoNode) {
    backend.close(node);
    return true;
  }
  return error != kErrorFileNotFound && error != kErrorPathNotFound;
}
