#include "backends/sim/sim_backend.h"

#include <cstdlib>
#include <cstring>

#include "backends/sim/card_state.h"
#include "backends/sim/driver_api.h"
#include "backends/sim/pci_space.h"
#include "sys/sys.h"

namespace sim {
namespace {

// The path of the interface the enumeration is at; false with the step
// that failed in *end.
bool InterfacePathOf(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data, std::string* path,
                     EnumerationEnd* end) {
  DWORD required = 0;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, nullptr, 0, &required, nullptr) &&
      GetLastError() != kErrorInsufficientBuffer) {
    *end = EnumerationEnd::kLengthFailed;
    return false;
  }
  // A block too small for the record's own size field is never handed
  // out: a driver that asks for less gets the record's size.
  const DWORD record_size = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  DWORD block_size = required < record_size ? record_size : required;
  auto* detail = Card().heap_fault.exchange(false)
                     ? nullptr
                     : (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)calloc(1, block_size);
  if (!detail) {
    *end = EnumerationEnd::kHeapFailed;
    return false;
  }
  detail->cbSize = record_size;
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface_data, detail, block_size, nullptr,
                                        nullptr)) {
    free(detail);
    *end = EnumerationEnd::kDetailFailed;
    return false;
  }
  // The text ends within the block, whatever the driver wrote.
  char* text = detail->DevicePath;
  const size_t text_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  text[block_size - text_offset - 1] = '\0';
  *path = text;
  free(detail);
  return true;
}

void Enumerate(Enumeration* found) {
  *found = Enumeration();
  HDEVINFO set = SetupDiGetClassDevsA(&kDeviceInterfaceClass, nullptr, nullptr, kEnumerationFlags);
  if (set == INVALID_HANDLE_VALUE) {
    found->end = EnumerationEnd::kCannotStart;
    found->error = GetLastError();
    return;
  }
  SP_DEVICE_INTERFACE_DATA interface_data;
  memset(&interface_data, 0, sizeof interface_data);
  interface_data.cbSize = sizeof interface_data;
  for (DWORD index = 0;
       SetupDiEnumDeviceInterfaces(set, nullptr, &kDeviceInterfaceClass, index, &interface_data);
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
  HANDLE handle = CreateFileA(node_path, kNodeAccess, kNodeShareMode, nullptr, kNodeDisposition,
                              eop_flush ? kNodeAttributesEopFlush : kNodeAttributesNormal, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return kNoNode;
  }
  return (NodeHandle)handle;
}

bool Position(NodeHandle node, uint64_t offset, uint32_t* error) {
  LARGE_INTEGER distance;
  distance.QuadPart = (LONGLONG)offset;
  if (SetFilePointerEx((HANDLE)node, distance, nullptr, FILE_BEGIN)) return true;
  *error = GetLastError();
  return false;
}

bool Read(NodeHandle node, void* buffer, uint32_t size, uint32_t* got, uint32_t* error) {
  if (!ReadFile((HANDLE)node, buffer, size, got, nullptr)) {
    *error = GetLastError();
    return false;
  }
  // A card gone from the bus answers every read with ones, whatever
  // its node: the bus, not the card, completes the request.
  if (Card().config.all_ones) memset(buffer, 0xff, *got < size ? *got : size);
  return true;
}

bool Write(NodeHandle node, const void* buffer, uint32_t size, uint32_t* taken, uint32_t* error) {
  if (WriteFile((HANDLE)node, buffer, size, taken, nullptr)) return true;
  *error = GetLastError();
  return false;
}

void Close(NodeHandle node) { CloseHandle((HANDLE)node); }

ThreadToken ThisThread(void) { return GetCurrentThreadId(); }

bool Cancel(ThreadToken thread, uint32_t* error) {
  if (CancelSynchronousIo((DWORD)thread)) return true;
  *error = GetLastError();
  return false;
}

void ReleaseThread(ThreadToken thread) { (void)thread; }

// The card's PCI function as kdma_sim's options describe it; the node's
// processors: all of this machine's on node 0, none on any other, since the
// machine the card is simulated on is taken to have one node.
bool DeviceFactsOf(const char*, DeviceFacts* facts, std::string*) {
  const CardConfig& config = Card().config;
  *facts = DeviceFacts();
  facts->where = "the simulated card";
  facts->has_ids = true;
  facts->vendor = 0x6b64;
  facts->device = 0x0001;
  facts->driver = "kdma_sim";
  facts->has_numa = true;
  facts->numa_node = config.numa_node;
  facts->has_local_cpus = true;
  uint64_t allowed = 0;
  if (config.numa_node == 0 && SysAllowedProcessors(&allowed))
    for (int cpu = 0; cpu < 64; cpu++)
      if (allowed & (1ull << cpu)) facts->local_cpus.push_back(cpu);
  facts->has_link = facts->has_max_link = true;
  facts->link_gts = config.link_gts;
  facts->link_width = config.link_width;
  facts->max_link_gts = config.max_link_gts > 0 ? config.max_link_gts : config.link_gts;
  facts->max_link_width = config.max_link_width > 0 ? config.max_link_width : config.link_width;
  facts->has_errors = true;
  facts->correctable = config.correctable_errors;
  facts->nonfatal = config.nonfatal_errors;
  facts->fatal = config.fatal_errors;
  AddBusFacts(config, facts);
  return true;
}

std::vector<std::string> CardOptions(void) { return Card().config.options; }

bool AdvanceClockBy(int64_t ticks) { return AdvanceClock(ticks); }

const Backend kSimBackend = {
    "sim",            // name
    Enumerate,        // enumerate
    '\\',             // node_separator
    true,             // names_ignore_case
    Open,             // open
    Position,         // position
    Read,             // read
    Write,            // write
    Close,            // close
    ThisThread,       // this_thread
    Cancel,           // cancel
    ReleaseThread,    // release_thread
    Counter,          // counter: simulated time on a simulated link
    kTicksPerSecond,  // counter_frequency: picoseconds
    HostBufferLimit,  // host_buffer_limit: --alloc-limit
    DeviceFactsOf,    // device_facts: --pcie, --numa-node, --aer, --interrupts, ...
    nullptr,          // error_name: its errors are Win32's own
    CardOptions,      // card_options: kdma_sim's, before "--"
    AdvanceClockBy,   // advance_clock: simulated time on a simulated link
};

}  // namespace
}  // namespace sim

const Backend& SimBackend(void) { return sim::kSimBackend; }
