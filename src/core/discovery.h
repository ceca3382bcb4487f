// Finding the card and opening one of its nodes.
#ifndef KDMA_DEVICE_DISCOVERY_H
#define KDMA_DEVICE_DISCOVERY_H

#include <cstdint>

#include "core/driver_contract.h"
#include "sys/win32.h"

// Enumerates the present interfaces of class `guid`; leaves the last one's
// path in `path_buffer` (cut to capacity - 1 characters) and returns how
// many paths it obtained. Ends the process with -1 when the enumeration
// cannot start.
uint32_t GetDevices(const GUID* guid, char* path_buffer, uint64_t capacity);

// The same, keeping the path of device `wanted` (counted from 0) instead of
// the last one; a negative `wanted` keeps the last.
uint32_t GetDevicesKeeping(const GUID* guid, char* path_buffer, uint64_t capacity, int64_t wanted);

// Discovery as a run uses it: clears `interface_path` (kMaxDevicePath
// characters), enumerates the card's class and keeps the path of device
// `wanted` (negative: the last found), prints the device-count line and,
// verbosely, the base path. False when no device was found or device
// `wanted` is not among them.
bool FindDevice(int64_t wanted, char* interface_path);

// The steps of opening a node, without messages: the node path (false when
// it would be longer than kMaxDevicePath - 1 characters), the open with the
// contract's access words and `attributes`, and the positioning from the
// node's start (false on failure, with the platform's last error).
bool ComposeNodePath(const char* interface_path, const char* devnode, char* node_path);
HANDLE OpenNode(const char* node_path, DWORD attributes);
bool PositionNode(HANDLE handle, uint64_t address);

// What opening a node reads of the run's settings.
struct NodeRequest {
  const char* devnode;
  Direction direction;
  bool eop_flush;
  uint64_t address;
};

// Composes the node path (interface path, a backslash, the node name) into
// `node_path` (kMaxDevicePath characters), opens the node and positions it
// at the request's address. On success returns true with the handle in
// *handle. On failure returns false; *handle is then either
// INVALID_HANDLE_VALUE or an opened node the caller must close.
bool OpenDeviceNode(const char* interface_path, const NodeRequest& request, char* node_path,
                    HANDLE* handle);

#endif
