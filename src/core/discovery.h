// Finding the card and opening one of its nodes, through a backend. Nothing
// here prints: each step returns what happened, and the program says it.
#ifndef KDMA_CORE_DISCOVERY_H
#define KDMA_CORE_DISCOVERY_H

#include <cstdint>

#include "core/backend.h"
#include "core/driver_contract.h"

struct RequestWatch;
struct RunGuard;

// Enumerates the backend's devices; leaves the path of device `wanted`
// (counted from 0; negative: the last one) in `path_buffer`, cut to
// capacity - 1 characters, and returns how many paths the enumeration
// obtained. *how says how it ended. With no device `wanted`, the buffer is
// left as it was.
uint32_t GetDevices(const Backend& backend, int64_t wanted, char* path_buffer, uint64_t capacity,
                    Enumeration* how);

// Discovery as a run uses it.
struct DeviceSearch {
  uint32_t count = 0;  // devices found
  bool found = false;  // device `wanted` is among them (negative: any device is)
  char interface_path[kMaxDevicePath] = {};  // its path; empty when not found
  // How the enumeration ended: kCannotStart with `error` means nothing was
  // enumerated; a step that failed at a device ends the count before it.
  EnumerationEnd end = EnumerationEnd::kComplete;
  uint32_t error = 0;
};
DeviceSearch FindDevice(const Backend& backend, int64_t wanted);

// A node's path: the interface path, the backend's separator and the node
// name, into `node_path` (kMaxDevicePath characters). False when it would
// be longer than kMaxDevicePath - 1 characters.
bool ComposeNodePath(const Backend& backend, const char* interface_path, const char* devnode,
                     char* node_path);

// Opening a node and positioning it at `address` from its start.
enum class OpenFailure { kNone, kPathTooLong, kOpen, kPosition };
struct NodeOpening {
  OpenFailure failure = OpenFailure::kNone;
  uint32_t error = 0;         // the failed step's error
  NodeHandle node = kNoNode;  // open, also after a failed positioning: the caller closes it
};
// With a watch (the calling thread's, WatchThisThread), the open is a
// request as a read is: the guard's limit bounds it and an interrupt ends
// it, and an open it took over fails with 995 (cancelled), whatever came
// back; one after the run's stop is not made.
NodeOpening OpenNodeAt(const Backend& backend, const char* node_path, bool eop_flush,
                       uint64_t address, RequestWatch* watch = nullptr);
// The open alone, so guarded, for a program that positions the node
// before each of its requests.
NodeOpening OpenGuardedNode(const Backend& backend, const char* node_path, bool eop_flush,
                            RequestWatch* watch);

// The three steps in one, for a program that says nothing between them:
// the node's path into `node_path` (kPathTooLong when it cannot be made),
// the open and the positioning.
NodeOpening OpenDeviceNode(const Backend& backend, const char* interface_path, const char* devnode,
                           bool eop_flush, uint64_t address, char* node_path,
                           RequestWatch* watch = nullptr);

// Whether the device has the node: it opens (and is closed again), or it
// exists but would not open (busy in another program, refused); only the
// system's "no such file" or "no such folder" says it is not there. Under
// `guard` (null: none) the open is a request of the calling thread: its
// limit bounds it (an open over it is there, and stops no later one) and
// an interrupt ends it.
bool NodePresent(const Backend& backend, const char* interface_path, const char* devnode,
                 RunGuard* guard = nullptr);

#endif
