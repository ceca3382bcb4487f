// Finding the card and opening one of its nodes.
#ifndef KDMA_DEVICE_DISCOVERY_H
#define KDMA_DEVICE_DISCOVERY_H

#include <cstdint>

#include "../platform/win32.h"
#include "driver_contract.h"

// The interface path found by discovery and the node path composed from it.
extern char g_interface_path[kMaxDevicePath];
extern char g_node_path[kMaxDevicePath];

// Enumerates the present interfaces of class `guid`; leaves the last one's
// path in `path_buffer` (cut to capacity - 1 characters) and returns how
// many paths it obtained. Ends the process with -1 when the enumeration
// cannot start.
uint32_t GetDevices(const GUID* guid, char* path_buffer, uint64_t capacity);

// Discovery as a run uses it: clears both paths, enumerates, prints the
// device-count line and, verbosely, the base path. False when no device.
bool FindDevice(void);

// Composes the node path from the interface path and g_options.devnode,
// opens the node and positions it at g_options.address. On success returns
// true with the handle in *handle. On failure returns false; *handle is then
// either INVALID_HANDLE_VALUE or an opened node the caller must close.
bool OpenDeviceNode(HANDLE* handle);

#endif
