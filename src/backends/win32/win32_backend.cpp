#include "backends/win32/win32_backend.h"

// The one code of the Windows backend, built twice: on the system's own
// Setup API and file API for the Windows programs, and on the simulated
// driver's calls of the same names (KDMA_WIN32_ON_SIM) for the simulated
// card, so that every test on that card runs the code a Windows user runs.
#include <cstddef>
#include <cstring>

#include "backends/win32/win32_node.h"
#include "core/driver_contract.h"

namespace {

// The PCI function's properties come from the Setup API on Windows; the
// simulated card tells its own (sim_backend.cpp).
#ifdef KDMA_WIN32_ON_SIM
constexpr bool (*kDeviceFacts)(const char*, DeviceFacts*, std::string*) = nullptr;
#else
constexpr bool (*kDeviceFacts)(const char*, DeviceFacts*, std::string*) = Win32DeviceFacts;
#endif

GUID ClassGuid(void) {
  static_assert(sizeof(GUID) == sizeof(InterfaceClass), "a GUID as Windows lays it out");
  GUID guid;
  memcpy(&guid, &kDeviceInterfaceClass, sizeof guid);
  return guid;
}

// The path of the interface the enumeration is at; false with the step
// that failed in *end.
bool InterfacePathOf(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data, std::string* path,
                     EnumerationEnd* end) {
  DWORD required = 0;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, nullptr, 0, &required, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    *end = EnumerationEnd::kLengthFailed;
    return false;
  }
  // A block too small for the record's own size field is never handed
  // out: a driver that asks for less gets the record's size.
  const DWORD record_size = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  DWORD block_size = required < record_size ? record_size : required;
  HANDLE heap = GetProcessHeap();
  auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)HeapAlloc(heap, HEAP_ZERO_MEMORY, block_size);
  if (!detail) {
    *end = EnumerationEnd::kHeapFailed;
    return false;
  }
  detail->cbSize = record_size;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, detail, block_size, nullptr,
                                        nullptr)) {
    DWORD error = GetLastError();
    HeapFree(heap, 0, detail);
    SetLastError(error);
    *end = EnumerationEnd::kDetailFailed;
    return false;
  }
  // The text ends within the block, whatever the driver wrote.
  char* text = detail->DevicePath;
  const size_t text_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  text[block_size - text_offset - 1] = '\0';
  *path = text;
  HeapFree(heap, 0, detail);
  return true;
}

void Enumerate(Enumeration* found) {
  *found = Enumeration();
  const GUID guid = ClassGuid();
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, kEnumerationFlags);
  if (set == INVALID_HANDLE_VALUE) {
    found->end = EnumerationEnd::kCannotStart;
    found->error = GetLastError();
    return;
  }
  SP_DEVICE_INTERFACE_DATA interface_data;
  memset(&interface_data, 0, sizeof interface_data);
  interface_data.cbSize = sizeof interface_data;
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &interface_data);
       index++) {
    std::string path;
    if (!InterfacePathOf(set, &interface_data, &path, &found->end)) {
      found->error = GetLastError();
      break;
    }
    found->paths.push_back(path);
  }
  SetupDiDestroyDeviceInfoList(set);
}

NodeHandle Open(const char* node_path, bool eop_flush, uint32_t* error) {
  const DWORD attributes = eop_flush ? kNodeAttributesEopFlush : kNodeAttributesNormal;
  HANDLE handle = CreateFileA(node_path, kNodeAccess, kNodeShareMode, nullptr, kNodeDisposition,
                              attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return kNoNode;
  }
  Win32Node* node = new Win32Node();
  node->file = handle;
  node->path = node_path;
  node->attributes = attributes;
  return (NodeHandle)node;
}

bool SetPosition(HANDLE file, uint64_t offset, DWORD* error) {
  LARGE_INTEGER distance;
  distance.QuadPart = (LONGLONG)offset;
  if (SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) return true;
  *error = GetLastError();
  return false;
}

// A lone request on a node whose queue had it opened for overlapped ones.
bool LoneRequests(Win32Node* node, uint32_t* error) {
  DWORD code = 0;
  if (!node->overlapped || UseNodeFor(node, false, &code)) return true;
  *error = code;
  return false;
}

bool Position(NodeHandle node, uint64_t offset, uint32_t* error) {
  Win32Node* opened = NodeOf(node);
  if (!LoneRequests(opened, error)) return false;
  DWORD code = 0;
  if (!SetPosition(opened->file, offset, &code)) {
    *error = code;
    return false;
  }
  opened->position = offset;
  return true;
}

bool Read(NodeHandle node, void* buffer, uint32_t size, uint32_t* got, uint32_t* error) {
  DWORD count = 0;
  *got = 0;
  if (!LoneRequests(NodeOf(node), error)) return false;
  BOOL done = ReadFile(NodeOf(node)->file, buffer, size, &count, nullptr);
  *got = count;
  if (done) return true;
  *error = GetLastError();
  return false;
}

bool Write(NodeHandle node, const void* buffer, uint32_t size, uint32_t* taken, uint32_t* error) {
  DWORD count = 0;
  *taken = 0;
  if (!LoneRequests(NodeOf(node), error)) return false;
  BOOL done = WriteFile(NodeOf(node)->file, buffer, size, &count, nullptr);
  *taken = count;
  if (done) return true;
  *error = GetLastError();
  return false;
}

}  // namespace

bool UseNodeFor(Win32Node* node, bool overlapped, DWORD* error) {
  if (node->overlapped == overlapped && node->file != INVALID_HANDLE_VALUE) return true;
  // The node is unshared: the handle it has goes before the other comes.
  if (node->file != INVALID_HANDLE_VALUE) CloseHandle(node->file);
  node->overlapped = overlapped;
  node->file =
      CreateFileA(node->path.c_str(), kNodeAccess, kNodeShareMode, nullptr, kNodeDisposition,
                  node->attributes | (overlapped ? FILE_FLAG_OVERLAPPED : 0), nullptr);
  if (node->file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  if (overlapped && !CreateIoCompletionPort(node->file, node->port, node->key, 1)) {
    *error = GetLastError();
    CloseHandle(node->file);
    node->file = INVALID_HANDLE_VALUE;
    return false;
  }
  return overlapped || SetPosition(node->file, node->position, error);
}

namespace {

void Close(NodeHandle node) {
  Win32Node* opened = NodeOf(node);
  if (opened->file != INVALID_HANDLE_VALUE) CloseHandle(opened->file);
  delete opened;
}

// A handle of the thread's own that another thread may use: the
// pseudo-handle of GetCurrentThread would name the thread that uses it.
// CancelSynchronousIo needs the terminate right.
ThreadToken ThisThread(void) {
  HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
  return (ThreadToken)(uintptr_t)thread;
}

bool Cancel(ThreadToken thread, uint32_t* error) {
  if (thread != 0 && CancelSynchronousIo((HANDLE)(uintptr_t)thread)) return true;
  *error = thread == 0 ? ERROR_INVALID_HANDLE : GetLastError();
  return false;
}

void ReleaseThread(ThreadToken thread) {
  if (thread != 0) CloseHandle((HANDLE)(uintptr_t)thread);
}

const Backend kWin32Backend = {
    "win32",        // name
    Enumerate,      // enumerate
    '\\',           // node_separator
    true,           // names_ignore_case
    Open,           // open
    Position,       // position
    Read,           // read
    Write,          // write
    Close,          // close
    ThisThread,     // this_thread
    Cancel,         // cancel
    ReleaseThread,  // release_thread
    nullptr,        // counter: the system's
    0,              // counter_frequency
    nullptr,        // host_buffer_limit: none beyond the system's
    kDeviceFacts,   // device_facts: the Setup API's device properties
    nullptr,        // error_name: the numbers are the system's own
    nullptr,        // card_options: a real card
    nullptr,        // advance_clock: the system's clock, waits are real
    nullptr,        // search_place: the Setup API's own
    nullptr,        // nodes_of: the driver lists no nodes
    nullptr,        // open_advice: none
    nullptr,        // queue: kdma_perf's build adds the overlapped one (overlapped_queue.cpp)
};

}  // namespace

#ifdef KDMA_WIN32_ON_SIM
const Backend& sim::Win32BackendOnSim(void) { return kWin32Backend; }
#else
const Backend& Win32Backend(void) { return kWin32Backend; }
#endif
