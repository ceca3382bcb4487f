// A configuration space read as the bus lays it out: what a list that
// loops, a space cut to its header, a gone card and the interrupt
// capabilities' enable bits leave known, and what they leave unknown.
#include "core/pci_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Space {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kPciConfigBytes, 0);
  void Word(size_t at, uint16_t value) {
    bytes[at] = (uint8_t)value;
    bytes[at + 1] = (uint8_t)(value >> 8);
  }
  // A capability at `at`, its ID, the next one's offset and its control word.
  void Capability(size_t at, uint8_t id, uint8_t next, uint16_t control) {
    bytes[at] = id;
    bytes[at + 1] = next;
    Word(at + 2, control);
  }
};

Space Header(uint16_t command) {
  Space s;
  s.Word(0x00, 0x6b64);
  s.Word(0x04, command);
  s.Word(0x06, 0x0010);
  s.bytes[0x34] = 0x40;
  s.bytes[0x3d] = 2;  // INTB
  return s;
}

TEST(PciConfig, TheInterruptsInUseAreTheEnabledCapabilitys) {
  const struct {
    uint16_t msi_control, msix_control, command;
    InterruptKind kind;
    uint32_t vectors;
  } cases[] = {
      {0x0000, 0x0007, 0x0006, InterruptKind::kLegacy, 0},  // both left off
      {0x0000, 0x8007, 0x0006, InterruptKind::kMsix, 0},    // a table of 8, vectors not said
      {0x0035, 0x0007, 0x0006, InterruptKind::kMsi, 8},     // 3 enabled as log2, 4 capable
      {0x0000, 0x0007, 0x0406, InterruptKind::kNone, 0},    // INTx disabled too
  };
  for (const auto& c : cases) {
    Space s = Header(c.command);
    s.Capability(0x40, kPciCapMsi, 0x50, c.msi_control);
    s.Capability(0x50, kPciCapMsix, 0x00, c.msix_control);
    DeviceFacts f;
    ASSERT_TRUE(ReadPciConfig(s.bytes.data(), s.bytes.size(), &f));
    EXPECT_TRUE(f.has_interrupts);
    EXPECT_EQ(f.interrupts, c.kind) << c.msi_control << " " << c.msix_control;
    EXPECT_EQ(f.vectors, c.vectors);
    EXPECT_TRUE(f.offers_msi && f.offers_msix);
    EXPECT_EQ(f.msix_vectors, 8u);
    EXPECT_EQ(f.intx_pin, 2u);
    EXPECT_FALSE(f.has_payload);  // no PCI Express capability
  }
}

TEST(PciConfig, WhatTheBytesDoNotHoldIsLeftUnknown) {
  // A list that points back at itself ends; what it held is read once.
  Space loop = Header(0x0004);
  loop.Capability(0x40, kPciCapExpress, 0x40, 0);
  loop.Word(0x48, 1u << 5 | 3u << 12);
  DeviceFacts f;
  ASSERT_TRUE(ReadPciConfig(loop.bytes.data(), loop.bytes.size(), &f));
  EXPECT_TRUE(f.has_command && f.answers && f.bus_master);
  EXPECT_FALSE(f.memory_space);
  EXPECT_TRUE(f.has_payload);
  EXPECT_EQ(f.max_payload, 256u);
  EXPECT_EQ(f.max_read_request, 1024u);

  // The header alone, as a user reads it: the command register, no list.
  DeviceFacts header;
  ASSERT_TRUE(ReadPciConfig(loop.bytes.data(), kPciHeaderBytes, &header));
  EXPECT_TRUE(header.has_command);
  EXPECT_FALSE(header.has_payload || header.has_interrupts);

  // Fewer bytes than a header are no space at all; all ones is a gone card.
  DeviceFacts none;
  EXPECT_FALSE(ReadPciConfig(loop.bytes.data(), kPciHeaderBytes - 1, &none));
  EXPECT_FALSE(none.has_command);
  std::vector<uint8_t> gone(kPciConfigBytes, 0xff);
  DeviceFacts away;
  ASSERT_TRUE(ReadPciConfig(gone.data(), gone.size(), &away));
  EXPECT_TRUE(away.has_command);
  EXPECT_FALSE(away.answers || away.has_interrupts || away.has_payload);
}

}  // namespace
