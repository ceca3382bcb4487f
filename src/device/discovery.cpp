/*
 * Turns the driver's interface class into an open, positioned node handle, in two steps that share
 * the global path buffers. FindDevice has to run first: through GetDevices it walks the present
 * interfaces, each path overwriting the one before in g_interface_path. OpenDeviceNode then joins
 * that path to the node name from g_options, opens the result and seeks to the requested address.
 * An enumeration that cannot start ends the process; later failures come back as a smaller count
 * or as false.
 */
#include "discovery.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "../cli/run_options.h"
#include "../output/console.h"

char g_interface_path[kMaxDevicePath];
char g_node_path[kMaxDevicePath];

namespace {

// Cuts a path that does not fit and terminates it: with a capacity of 261, a 300-character path
// keeps its first 260. A capacity of 0 leaves no room even for the terminator, so nothing is
// written.
void CopyPath(char* destination, uint64_t capacity, const char* path) {
  if (capacity == 0) return;
  // A capacity that no signed 32-bit count can express is taken as a
  // caller's mistake: the buffer is only terminated.
  if (capacity > 2147483647u) {
    destination[0] = '\0';
    return;
  }
  size_t length = strlen(path);
  if (length > capacity - 1) length = (size_t)(capacity - 1);
  memcpy(destination, path, length);
  destination[length] = '\0';
}

// Fetches device `index`'s path into path_buffer. False after an error,
// which it has reported.
bool CopyInterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data, char* path_buffer,
                       uint64_t capacity) {
  DWORD required = 0;
  // This call only asks for the size, so failing with ERROR_INSUFFICIENT_BUFFER is its normal
  // outcome; another error code means there is no usable size.
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, nullptr, 0, &required, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    ErrorPrint("SetupDiGetDeviceInterfaceDetail - get length failed\n");
    return false;
  }

  // A block too small for the record's own size field is never handed
  // out: a driver that asks for less gets the record's size.
  const DWORD record_size = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  DWORD block_size = required < record_size ? record_size : required;
  HANDLE heap = GetProcessHeap();
  auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)HeapAlloc(heap, HEAP_ZERO_MEMORY, block_size);
  if (!detail) {
    ErrorPrint("HeapAlloc failed\n");
    return false;
  }

  // SetupAPI expects the size of the fixed record here, not of the whole block, and fails the call
  // otherwise.
  detail->cbSize = record_size;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, detail, block_size, nullptr,
                                        nullptr)) {
    ErrorPrint("SetupDiGetDeviceInterfaceDetail - get detail failed\n");
    HeapFree(heap, 0, detail);
    return false;
  }

  // The text ends within the block, whatever the driver wrote.
  char* text = detail->DevicePath;
  const size_t text_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  // The index counts from DevicePath, not from the block's start: with a block of 100 bytes and
  // the text at offset 4, it is 95, the block's last byte.
  text[block_size - text_offset - 1] = '\0';
  CopyPath(path_buffer, capacity, text);
  HeapFree(heap, 0, detail);
  return true;
}

}  // namespace

uint32_t GetDevices(const GUID* guid, char* path_buffer, uint64_t capacity) {
  HDEVINFO set = SetupDiGetClassDevsA(guid, nullptr, nullptr, kEnumerationFlags);
  if (set == INVALID_HANDLE_VALUE) {
    ErrorPrint("GetDevices INVALID_HANDLE_VALUE\n");
    exit(-1);
  }

  SP_DEVICE_INTERFACE_DATA interface_data;
  memset(&interface_data, 0, sizeof interface_data);
  interface_data.cbSize = sizeof interface_data;

  uint32_t count = 0;
  // The count doubles as the index of the next interface, so it may only grow after a path was
  // obtained.
  while (SetupDiEnumDeviceInterfaces(set, nullptr, guid, count, &interface_data)) {
    // The first failure ends the walk; the paths already counted stay counted, and the buffer
    // still holds the last one copied.
    if (!CopyInterfacePath(set, &interface_data, path_buffer, capacity)) break;
    count++;
  }

  SetupDiDestroyDeviceInfoList(set);
  return count;
}

bool FindDevice(void) {
  memset(g_interface_path, 0, sizeof g_interface_path);
  memset(g_node_path, 0, sizeof g_node_path);

  uint32_t count = GetDevices(&kDeviceInterfaceGuid, g_interface_path, kMaxDevicePath);
  Print("Devices found: %u\n", count);
  if (count == 0) return false;
  VerbosePrint("Device base path: %s\n", g_interface_path);
  return true;
}

bool OpenDeviceNode(HANDLE* handle) {
  *handle = INVALID_HANDLE_VALUE;

  size_t base = strlen(g_interface_path);
  size_t node = strlen(g_options.devnode);
  // The 1 is the backslash. A base of 255 characters with "h2c_0" gives 261, over the limit of
  // 260, and is refused before anything is copied.
  if (base + 1 + node > kMaxDevicePath - 1) {
    ErrorPrint("Error: path of device node %s is longer than %u characters\n", g_options.devnode,
               kMaxDevicePath - 1);
    return false;
  }
  memcpy(g_node_path, g_interface_path, base);
  g_node_path[base] = '\\';
  // The extra byte is the name's terminator, which ends the joined path.
  memcpy(g_node_path + base + 1, g_options.devnode, node + 1);

  VerbosePrint("Device node: %s\n", g_options.devnode);

  DWORD attributes = kNodeAttributesNormal;
  // The flag changes the open only for reads; a write gets the warning and goes on with the normal
  // attributes.
  if (g_options.eop_flush) {
    if (g_options.direction == kDirectionRead) {
      Print("Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)\n");
      attributes = kNodeAttributesEopFlush;
    } else {
      ErrorPrint("Warning: -e (eop_flush) is only meaningful for C2H, ignoring.\n");
    }
  }

  *handle = CreateFileA(g_node_path, kNodeAccess, kNodeShareMode, nullptr, kNodeDisposition,
                        attributes, nullptr);
  if (*handle == INVALID_HANDLE_VALUE) {
    ErrorPrint("Error opening device, win32 error code: %lu\n", (unsigned long)GetLastError());
    return false;
  }

  LARGE_INTEGER distance;
  // The node's file offset serves as the card address, so the first transfer starts there.
  distance.QuadPart = (LONGLONG)g_options.address;
  if (!SetFilePointerEx(*handle, distance, nullptr, FILE_BEGIN)) {
    ErrorPrint("Error setting file pointer, win32 error code: %lu\n",
               (unsigned long)GetLastError());
    return false;
  }
  return true;
}
