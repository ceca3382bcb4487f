#include "core/discovery.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"

namespace {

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
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, nullptr, 0, &required, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    ErrorPrint(kMsgLengthFailed);
    return false;
  }

  // A block too small for the record's own size field is never handed
  // out: a driver that asks for less gets the record's size.
  const DWORD record_size = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  DWORD block_size = required < record_size ? record_size : required;
  HANDLE heap = GetProcessHeap();
  auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)HeapAlloc(heap, HEAP_ZERO_MEMORY, block_size);
  if (!detail) {
    ErrorPrint(kMsgHeapAllocFailed);
    return false;
  }

  detail->cbSize = record_size;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, detail, block_size, nullptr,
                                        nullptr)) {
    ErrorPrint(kMsgDetailFailed);
    HeapFree(heap, 0, detail);
    return false;
  }

  // The text ends within the block, whatever the driver wrote.
  char* text = detail->DevicePath;
  const size_t text_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  text[block_size - text_offset - 1] = '\0';
  CopyPath(path_buffer, capacity, text);
  HeapFree(heap, 0, detail);
  return true;
}

}  // namespace

uint32_t GetDevices(const GUID* guid, char* path_buffer, uint64_t capacity) {
  return GetDevicesKeeping(guid, path_buffer, capacity, -1);
}

uint32_t GetDevicesKeeping(const GUID* guid, char* path_buffer, uint64_t capacity, int64_t wanted) {
  HDEVINFO set = SetupDiGetClassDevsA(guid, nullptr, nullptr, kEnumerationFlags);
  if (set == INVALID_HANDLE_VALUE) {
    ErrorPrint(kMsgEnumerationInvalid);
    exit(-1);
  }

  SP_DEVICE_INTERFACE_DATA interface_data;
  memset(&interface_data, 0, sizeof interface_data);
  interface_data.cbSize = sizeof interface_data;

  uint32_t count = 0;
  // Every device's path is fetched, since a failure there ends the count;
  // only the wanted one's is kept.
  char discard[kMaxDevicePath];
  while (SetupDiEnumDeviceInterfaces(set, nullptr, guid, count, &interface_data)) {
    bool keep = wanted < 0 || wanted == (int64_t)count;
    if (!CopyInterfacePath(set, &interface_data, keep ? path_buffer : discard,
                           keep ? capacity : sizeof discard))
      break;
    count++;
  }

  SetupDiDestroyDeviceInfoList(set);
  return count;
}

bool FindDevice(int64_t wanted, char* interface_path) {
  memset(interface_path, 0, kMaxDevicePath);
  uint32_t count = GetDevicesKeeping(&kDeviceInterfaceGuid, interface_path, kMaxDevicePath, wanted);
  Print(kMsgDevicesFound, count);
  if (wanted >= (int64_t)count) {
    ErrorPrint(kMsgDeviceNotFound, (unsigned)wanted, count);
    return false;
  }
  if (count == 0) return false;
  VerbosePrint(kMsgBasePath, interface_path);
  return true;
}

bool ComposeNodePath(const char* interface_path, const char* devnode, char* node_path) {
  memset(node_path, 0, kMaxDevicePath);
  size_t base = strlen(interface_path);
  size_t node = strlen(devnode);
  if (base + 1 + node > kMaxDevicePath - 1) return false;
  memcpy(node_path, interface_path, base);
  node_path[base] = '\\';
  memcpy(node_path + base + 1, devnode, node + 1);
  return true;
}

HANDLE OpenNode(const char* node_path, DWORD attributes) {
  return CreateFileA(node_path, kNodeAccess, kNodeShareMode, nullptr, kNodeDisposition, attributes,
                     nullptr);
}

bool PositionNode(HANDLE handle, uint64_t address) {
  LARGE_INTEGER distance;
  distance.QuadPart = (LONGLONG)address;
  return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) != 0;
}

bool OpenDeviceNode(const char* interface_path, const NodeRequest& request, char* node_path,
                    HANDLE* handle) {
  *handle = INVALID_HANDLE_VALUE;
  if (!ComposeNodePath(interface_path, request.devnode, node_path)) {
    ErrorPrint(kMsgNodePathTooLong, request.devnode, kMaxDevicePath - 1);
    return false;
  }

  VerbosePrint(kMsgDeviceNode, request.devnode);

  DWORD attributes = kNodeAttributesNormal;
  if (request.eop_flush) {
    if (request.direction == kDirectionRead) {
      Print(kMsgEopOpen);
      attributes = kNodeAttributesEopFlush;
    } else {
      ErrorPrint(kMsgEopIgnored);
    }
  }

  *handle = OpenNode(node_path, attributes);
  if (*handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    ErrorPrint(kMsgOpenError, (unsigned long)error);
    // A node the driver does not offer: most often a mistyped name.
    if (error == ERROR_FILE_NOT_FOUND) ErrorPrint(kMsgNodeNames);
    return false;
  }
  if (!PositionNode(*handle, request.address)) {
    ErrorPrint(kMsgSeekError, (unsigned long)GetLastError());
    return false;
  }
  return true;
}
