// The Setup API subset: the simulated driver's device interfaces, and the
// process heap their detail records are taken from.
#include <cstdlib>
#include <cstring>

#include "backends/sim/card_state.h"

namespace sim {
namespace {

// The simulated driver registers its interfaces under the contract's class.
bool IsOurClass(const GUID* class_guid) {
  // The comparison reads through the pointer, so callers must rule out a null class first.
  return memcmp(class_guid, &kDeviceInterfaceClass, sizeof kDeviceInterfaceClass) == 0;
}

// A device-information set is a number the card hands out; the devices it
// holds are fixed when it is made. A destroyed set's number is never valid
// again. False when `set` is not live; else *devices is its count.
bool FindSet(HDEVINFO set, uint32_t* devices) {
  sim::CardState& card = Card();
  std::lock_guard<std::mutex> held(card.sets_lock);
  auto found = card.sets.find((uintptr_t)set);
  if (found == card.sets.end()) return false;
  *devices = found->second;
  return true;
}

// True when the configured fault names both this step and this device. Callers pass only real
// steps, so the default kNone faults nothing.
bool Fault(uint32_t device, EnumStep step) {
  const sim::CardConfig& config = Card().config;
  return config.enum_fault_step == step && config.enum_fault_device == device;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, const char* enumerator, void* parent,
                              DWORD flags) {
  (void)enumerator;
  (void)parent;
  sim::Call call;
  call.name = "SetupDiGetClassDevsA";
  call.target = sim::ClassText();
  call.attributes = flags;
  if (Card().config.no_enumeration || !class_guid) {
    Finish(call, false, kErrorInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  // Only present interfaces of the driver's class are listed.
  uint32_t devices = 0;
  // Another class or a missing flag still yields a live set, only an empty one: the first
  // enumeration call on it reports no more items, and it must be destroyed like any other.
  if (IsOurClass(class_guid) && (flags & DIGCF_DEVICEINTERFACE) && (flags & DIGCF_PRESENT))
    devices = Card().config.devices;
  uintptr_t set;
  {
    sim::CardState& card = Card();
    std::lock_guard<std::mutex> held(card.sets_lock);
    // Taking the number and advancing the counter under one lock keeps two threads from getting
    // the same set.
    set = card.next_set;
    card.next_set += 8;
    card.sets[set] = devices;
  }
  Finish(call, true, 0);
  return (HDEVINFO)set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void* device, const GUID* class_guid,
                                 DWORD member_index, PSP_DEVICE_INTERFACE_DATA interface_data) {
  (void)device;
  sim::Call call;
  call.name = "SetupDiEnumDeviceInterfaces";
  call.target = sim::ClassText();
  call.size = member_index;
  uint32_t devices = 0;
  if (!FindSet(set, &devices)) return Finish(call, false, kErrorInvalidHandle);
  if (!interface_data || interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return Finish(call, false, kErrorInvalidUserBuffer);
  // This failure is how a caller's loop ends: with 2 devices, indexes 0 and 1 succeed and index 2
  // lands here.
  if (!class_guid || !IsOurClass(class_guid) || member_index >= devices)
    return Finish(call, false, kErrorNoMoreItems);
  interface_data->InterfaceClassGuid = kDeviceInterfaceClass;
  interface_data->Flags = SPINT_ACTIVE;
  // The detail call finds the device through this field. It holds the index plus one, so device 0
  // gives 1 and a zeroed record, never filled by enumeration, is told apart and refused.
  interface_data->Reserved = (ULONG_PTR)member_index + 1;
  return Finish(call, true, 0);
}

// Meant to be called twice for an interface: with no detail block to learn the size, then with a
// block of at least that size to get the path.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detail_size,
                                      PDWORD required_size, void* device) {
  (void)device;
  sim::Call call;
  call.name = "SetupDiGetDeviceInterfaceDetailA";
  call.size = detail_size;
  uint32_t devices = 0;
  if (!FindSet(set, &devices)) return Finish(call, false, kErrorInvalidHandle);
  if (!interface_data || interface_data->Reserved == 0 || interface_data->Reserved > devices)
    return Finish(call, false, kErrorInvalidParameter);
  uint32_t index = (uint32_t)(interface_data->Reserved - 1);
  const std::string& path = Card().devices[index].path;
  call.target = path;

  const DWORD text_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  // Header, text and terminating NUL: with the text at offset 4, a 40-character path needs 45
  // bytes.
  const DWORD required = text_offset + (DWORD)path.size() + 1;
  call.bytes = required;

  if (!detail) {
    // The error must differ from kErrorInsufficientBuffer, which InterfacePathOf takes as a
    // successful length query.
    if (Fault(index, EnumStep::kLength)) return Finish(call, false, kErrorInvalidData);
    // The size query itself still answers as usual; InterfacePathOf then consumes the flag and
    // acts as if its allocation had failed.
    if (Fault(index, EnumStep::kHeap)) Card().heap_fault.store(true);
    if (required_size) *required_size = required;
    // A size query returns false even when it works. A nonzero size without a block contradicts
    // itself and gets the other error.
    return Finish(call, false, detail_size ? kErrorInvalidUserBuffer : kErrorInsufficientBuffer);
  }
  if (Fault(index, EnumStep::kDetail)) return Finish(call, false, kErrorGenFailure);
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
    return Finish(call, false, kErrorInvalidUserBuffer);
  // Set before the size check, so a caller whose block is too small still learns the length.
  if (required_size) *required_size = required;
  if (detail_size < required) return Finish(call, false, kErrorInsufficientBuffer);
  memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return Finish(call, true, 0);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  sim::Call call;
  call.name = "SetupDiDestroyDeviceInfoList";
  call.target = sim::ClassText();
  bool destroyed;
  {
    sim::CardState& card = Card();
    std::lock_guard<std::mutex> held(card.sets_lock);
    // Erasing finds nothing the second time, so destroying a set twice fails with an invalid
    // handle.
    destroyed = card.sets.erase((uintptr_t)set) == 1;
  }
  if (!destroyed) return Finish(call, false, kErrorInvalidHandle);
  return Finish(call, true, 0);
}

HANDLE GetProcessHeap(void) { return (HANDLE)(uintptr_t)0x4ea90000; }

void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes) {
  (void)heap;
  if (Card().heap_fault.exchange(false)) return nullptr;
  return (flags & HEAP_ZERO_MEMORY) ? calloc(1, bytes) : malloc(bytes);
}

BOOL HeapFree(HANDLE heap, DWORD flags, void* block) {
  (void)heap;
  (void)flags;
  free(block);
  return TRUE;
}

}  // namespace sim
