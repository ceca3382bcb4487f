// A PCI function's configuration space as the bus standard lays it out:
// the command register, the legacy interrupt pin and the capability list
// (PCI Express, MSI, MSI-X), read into the facts the doctor judges. The
// bytes come from the system (sysfs' `config` on Linux) or from the
// simulated card, which builds its space the same way.
#ifndef KDMA_CORE_PCI_CONFIG_H
#define KDMA_CORE_PCI_CONFIG_H

#include <cstddef>
#include <cstdint>

#include "core/backend.h"

// The standard header's size: what a system shows anyone; the capability
// list lies past it, and a system may show that part to its administrator
// only.
constexpr size_t kPciHeaderBytes = 64;
// The space a conventional function has (PCI Express adds extended space
// past it, not read here).
constexpr size_t kPciConfigBytes = 256;

// Fills the command register's facts, the pin and, when the capability
// list lies within `size` bytes, the PCI Express sizes and the interrupts
// (has_payload, has_interrupts). A space that reads all ones leaves
// `answers` false and nothing else. False, with nothing filled, for fewer
// than kPciHeaderBytes bytes.
bool ReadPciConfig(const uint8_t* bytes, size_t size, DeviceFacts* facts);

// The capability IDs read, and the registers' offsets in a capability.
constexpr uint8_t kPciCapMsi = 0x05;
constexpr uint8_t kPciCapExpress = 0x10;
constexpr uint8_t kPciCapMsix = 0x11;

#endif
