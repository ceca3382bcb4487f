// The PCI function behind a device interface, from the device properties
// the Setup API keeps: hardware IDs, the driver's service, the NUMA node,
// the PCI link's current and best speed and width, the payload and read
// request sizes in force and the interrupts the card offers (the command
// register and the regions are not among them). The property keys
// are written out here, so that no GUID needs defining at link time.
#include "backends/win32/win32_backend.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <devpropdef.h>
// clang-format on

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DEVPROPKEY kHardwareIds = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 3};
constexpr DEVPROPKEY kService = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 6};
constexpr DEVPROPKEY kNumaNode = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 3};
#define KDMA_PCI_KEY(pid) \
  { {0x3ab22e31, 0x8264, 0x4b4e, {0x9a, 0xf5, 0xa8, 0xd2, 0xd8, 0xe3, 0x3e, 0x62}}, pid }
constexpr DEVPROPKEY kCurrentPayloadSize = KDMA_PCI_KEY(6);
constexpr DEVPROPKEY kMaxReadRequestSize = KDMA_PCI_KEY(8);
constexpr DEVPROPKEY kCurrentLinkSpeed = KDMA_PCI_KEY(9);
constexpr DEVPROPKEY kCurrentLinkWidth = KDMA_PCI_KEY(10);
constexpr DEVPROPKEY kMaxLinkSpeed = KDMA_PCI_KEY(11);
constexpr DEVPROPKEY kMaxLinkWidth = KDMA_PCI_KEY(12);
constexpr DEVPROPKEY kInterruptSupport = KDMA_PCI_KEY(14);
constexpr DEVPROPKEY kInterruptMessageMaximum = KDMA_PCI_KEY(15);
#undef KDMA_PCI_KEY

// The property's bytes and type; false when the device has none.
bool Property(HDEVINFO set, SP_DEVINFO_DATA* device, const DEVPROPKEY& key, DEVPROPTYPE* type,
              std::vector<BYTE>* bytes) {
  DWORD required = 0;
  SetupDiGetDevicePropertyW(set, device, &key, type, nullptr, 0, &required, 0);
  if (required == 0) return false;
  bytes->assign(required, 0);
  return SetupDiGetDevicePropertyW(set, device, &key, type, bytes->data(), required, nullptr, 0) !=
         FALSE;
}

bool Uint32Property(HDEVINFO set, SP_DEVINFO_DATA* device, const DEVPROPKEY& key, uint32_t* value) {
  DEVPROPTYPE type = 0;
  std::vector<BYTE> bytes;
  if (!Property(set, device, key, &type, &bytes) || bytes.size() < 4) return false;
  if (type != DEVPROP_TYPE_UINT32 && type != DEVPROP_TYPE_INT32) return false;
  *value = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
  return true;
}

// The first string of a string or a string list, narrowed: the texts asked
// for here are ASCII.
bool TextProperty(HDEVINFO set, SP_DEVINFO_DATA* device, const DEVPROPKEY& key, std::string* text) {
  DEVPROPTYPE type = 0;
  std::vector<BYTE> bytes;
  if (!Property(set, device, key, &type, &bytes)) return false;
  if (type != DEVPROP_TYPE_STRING && type != DEVPROP_TYPE_STRING_LIST) return false;
  text->clear();
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned unit = (unsigned)bytes[i] | (unsigned)bytes[i + 1] << 8;
    if (unit == 0) break;
    *text += unit < 0x80 ? (char)unit : '?';
  }
  return !text->empty();
}

// The link's speed as the PCIe link status register codes it.
double SpeedOfCode(uint32_t code) {
  static const double kSpeeds[] = {0, 2.5, 5.0, 8.0, 16.0, 32.0, 64.0};
  return code < sizeof kSpeeds / sizeof kSpeeds[0] ? kSpeeds[code] : 0;
}

// A payload or read request size as the device control register codes
// it: 128 bytes shifted by the code.
bool SizeOfCode(uint32_t code, uint32_t* bytes) {
  if (code > 5) return false;
  *bytes = 128u << code;
  return true;
}

// The interrupts the card offers (the property's bits: 1 line-based, 2
// MSI, 4 MSI-X) and the most messages it can take; which kind is in use
// the properties do not say.
void ReadInterrupts(HDEVINFO set, SP_DEVINFO_DATA* device, DeviceFacts* facts) {
  uint32_t support = 0, messages = 0;
  if (!Uint32Property(set, device, kInterruptSupport, &support) || (support & 7) == 0) return;
  Uint32Property(set, device, kInterruptMessageMaximum, &messages);
  facts->has_interrupts = true;
  facts->interrupts_offered = true;
  facts->offers_msi = (support & 2) != 0;
  facts->offers_msix = (support & 4) != 0;
  facts->msi_vectors = facts->offers_msi ? messages : 0;
  facts->msix_vectors = facts->offers_msix ? messages : 0;
  facts->interrupts = facts->offers_msix  ? InterruptKind::kMsix
                      : facts->offers_msi ? InterruptKind::kMsi
                                          : InterruptKind::kLegacy;
}

// "PCI\VEN_10AB&DEV_7024&..." into the two IDs.
bool IdsOf(const std::string& hardware_id, uint32_t* vendor, uint32_t* device) {
  size_t ven = hardware_id.find("VEN_"), dev = hardware_id.find("DEV_");
  if (ven == std::string::npos || dev == std::string::npos) return false;
  *vendor = (uint32_t)strtoul(hardware_id.substr(ven + 4, 4).c_str(), nullptr, 16);
  *device = (uint32_t)strtoul(hardware_id.substr(dev + 4, 4).c_str(), nullptr, 16);
  return true;
}

}  // namespace

bool Win32DeviceFacts(const char* interface_path, DeviceFacts* facts, std::string* why) {
  *facts = DeviceFacts();
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    *why = "the Setup API cannot make a device information set";
    return false;
  }
  SP_DEVICE_INTERFACE_DATA interface_data = {};
  interface_data.cbSize = sizeof interface_data;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  if (!SetupDiOpenDeviceInterfaceA(set, interface_path, 0, &interface_data) ||
      !SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, nullptr, &device)) {
    // The detail query without a buffer fails for its size, but fills in
    // the device; a device left unnamed has nothing to ask.
    if (device.DevInst == 0) {
      SetupDiDestroyDeviceInfoList(set);
      *why = "the Setup API has no device for the interface";
      return false;
    }
  }
  facts->where = "the Setup API's device properties";
  std::string text;
  if (TextProperty(set, &device, kHardwareIds, &text))
    facts->has_ids = IdsOf(text, &facts->vendor, &facts->device);
  if (TextProperty(set, &device, kService, &text)) facts->driver = text;
  uint32_t value = 0;
  if (Uint32Property(set, &device, kNumaNode, &value) && (int32_t)value >= 0) {
    facts->has_numa = true;
    facts->numa_node = (int)value;
  }
  uint32_t speed = 0, width = 0;
  if (Uint32Property(set, &device, kCurrentLinkSpeed, &speed) &&
      Uint32Property(set, &device, kCurrentLinkWidth, &width) && SpeedOfCode(speed) > 0 &&
      width > 0) {
    facts->has_link = true;
    facts->link_gts = SpeedOfCode(speed);
    facts->link_width = width;
  }
  if (Uint32Property(set, &device, kMaxLinkSpeed, &speed) &&
      Uint32Property(set, &device, kMaxLinkWidth, &width) && SpeedOfCode(speed) > 0 && width > 0) {
    facts->has_max_link = true;
    facts->max_link_gts = SpeedOfCode(speed);
    facts->max_link_width = width;
  }
  uint32_t payload = 0, request = 0;
  if (Uint32Property(set, &device, kCurrentPayloadSize, &payload) &&
      Uint32Property(set, &device, kMaxReadRequestSize, &request) &&
      SizeOfCode(payload, &facts->max_payload) && SizeOfCode(request, &facts->max_read_request))
    facts->has_payload = true;
  ReadInterrupts(set, &device, facts);
  SetupDiDestroyDeviceInfoList(set);
  if (!facts->has_ids && !facts->has_link && !facts->has_numa && facts->driver.empty()) {
    *why = "the system keeps no PCI properties for the device";
    return false;
  }
  return true;
}
