#include "backends/sim/pci_space.h"

#include <cstring>

#include "core/pci_config.h"

namespace sim {
namespace {

// Where the capabilities sit: PCI Express, then the interrupts' own.
constexpr size_t kExpressAt = 0x40;
constexpr size_t kInterruptsAt = 0x60;
// The sizes a common root port leaves in force: a 256-byte payload, 512-byte
// read requests (each 128 bytes shifted by the field's code).
constexpr uint16_t kDeviceControl = 1u << 5 | 2u << 12;

void PutWord(uint8_t* bytes, size_t at, uint16_t value) {
  bytes[at] = (uint8_t)value;
  bytes[at + 1] = (uint8_t)(value >> 8);
}

unsigned Log2(uint32_t value) {
  unsigned log = 0;
  while ((1u << (log + 1)) <= value) log++;
  return log;
}

void BuildSpace(const CardConfig& config, uint8_t* bytes) {
  memset(bytes, 0, kPciConfigBytes);
  if (config.all_ones) {
    // A card that dropped off the bus answers no configuration read either.
    memset(bytes, 0xff, kPciConfigBytes);
    return;
  }
  PutWord(bytes, 0x00, 0x6b64);
  PutWord(bytes, 0x02, 0x0001);
  PutWord(bytes, 0x04,
          (uint16_t)((config.memory_space ? 1u << 1 : 0) | (config.bus_master ? 1u << 2 : 0)));
  PutWord(bytes, 0x06, 1u << 4);  // a capability list
  bytes[0x34] = (uint8_t)kExpressAt;
  bytes[0x3d] = 1;  // INTA
  bytes[kExpressAt] = kPciCapExpress;
  bytes[kExpressAt + 1] = (uint8_t)kInterruptsAt;
  PutWord(bytes, kExpressAt + 8, kDeviceControl);
  const uint32_t vectors = config.interrupt_vectors;
  if (config.interrupts == "msi") {
    bytes[kInterruptsAt] = kPciCapMsi;
    const unsigned log = Log2(vectors);
    PutWord(bytes, kInterruptsAt + 2, (uint16_t)(1u | log << 1 | log << 4));
  } else {
    bytes[kInterruptsAt] = kPciCapMsix;
    PutWord(bytes, kInterruptsAt + 2,
            (uint16_t)((vectors - 1) | (config.interrupts == "msix" ? 0x8000u : 0)));
  }
}

}  // namespace

void AddBusFacts(const CardConfig& config, DeviceFacts* facts) {
  uint8_t bytes[kPciConfigBytes];
  BuildSpace(config, bytes);
  ReadPciConfig(bytes, sizeof bytes, facts);
  if (!facts->answers) return;
  if (facts->interrupts == InterruptKind::kMsix) facts->vectors = config.interrupt_vectors;
  // The memory nodes are the card's two regions.
  facts->has_bars = true;
  facts->bars = {{0, 64 * 1024, false}, {1, 1024 * 1024, false}};
}

}  // namespace sim
