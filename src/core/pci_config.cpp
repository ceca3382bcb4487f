#include "core/pci_config.h"

namespace {

constexpr size_t kCommand = 0x04;
constexpr size_t kStatus = 0x06;
constexpr size_t kCapabilityPointer = 0x34;
constexpr size_t kInterruptPin = 0x3d;
constexpr uint16_t kCommandMemory = 1u << 1;
constexpr uint16_t kCommandMaster = 1u << 2;
constexpr uint16_t kCommandNoIntx = 1u << 10;
constexpr uint16_t kStatusCapabilities = 1u << 4;
// A list longer than the space has room for is a loop.
constexpr int kMostCapabilities = 48;

uint16_t Word(const uint8_t* bytes, size_t at) {
  return (uint16_t)(bytes[at] | (uint16_t)bytes[at + 1] << 8);
}

// The sizes in force, from the device control register (at +8): payload
// in bits 7:5, read request in bits 14:12, each 128 bytes shifted.
void ReadExpress(const uint8_t* bytes, size_t at, DeviceFacts* facts) {
  const uint16_t control = Word(bytes, at + 8);
  facts->has_payload = true;
  facts->max_payload = 128u << ((control >> 5) & 7);
  facts->max_read_request = 128u << ((control >> 12) & 7);
}

}  // namespace

bool ReadPciConfig(const uint8_t* bytes, size_t size, DeviceFacts* facts) {
  if (size < kPciHeaderBytes) return false;
  facts->has_command = true;
  if (Word(bytes, 0) == 0xffff) {
    // No function answers there: every read of a gone card is all ones.
    facts->answers = false;
    return true;
  }
  const uint16_t command = Word(bytes, kCommand);
  facts->memory_space = (command & kCommandMemory) != 0;
  facts->bus_master = (command & kCommandMaster) != 0;
  facts->intx_pin = bytes[kInterruptPin] <= 4 ? bytes[kInterruptPin] : 0;
  bool listed = true;  // the whole list lay within the bytes
  bool msi_on = false, msix_on = false;
  uint32_t msi_in_use = 0;
  if (Word(bytes, kStatus) & kStatusCapabilities) {
    size_t at = bytes[kCapabilityPointer] & 0xfc;
    for (int count = 0; at != 0 && count < kMostCapabilities; count++) {
      if (at < kPciHeaderBytes || at + 12 > size) {
        listed = at >= kPciHeaderBytes && size >= kPciConfigBytes;
        break;
      }
      const uint8_t id = bytes[at];
      const uint16_t control = Word(bytes, at + 2);
      if (id == kPciCapExpress) ReadExpress(bytes, at, facts);
      if (id == kPciCapMsi) {
        facts->offers_msi = true;
        facts->msi_vectors = 1u << ((control >> 1) & 7);
        msi_on = (control & 1) != 0;
        msi_in_use = 1u << ((control >> 4) & 7);
      }
      if (id == kPciCapMsix) {
        facts->offers_msix = true;
        facts->msix_vectors = (control & 0x7ffu) + 1;
        msix_on = (control & 0x8000u) != 0;
      }
      at = bytes[at + 1] & 0xfc;
    }
  }
  if (!listed) return true;
  facts->has_interrupts = true;
  if (msix_on) {
    facts->interrupts = InterruptKind::kMsix;
  } else if (msi_on) {
    facts->interrupts = InterruptKind::kMsi;
    facts->vectors = msi_in_use;
  } else if (facts->intx_pin != 0 && !(command & kCommandNoIntx)) {
    facts->interrupts = InterruptKind::kLegacy;
  } else {
    facts->interrupts = InterruptKind::kNone;
  }
  return true;
}
