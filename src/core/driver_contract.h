// What the programs rely on from the card's driver: its interface class,
// how a node's path is made, and how a node is opened. The words are the
// Windows driver's (a backend on another system takes what it needs of
// them); the simulated card plays the other side of the same contract and
// takes its facts from here.
#ifndef KDMA_CORE_DRIVER_CONTRACT_H
#define KDMA_CORE_DRIVER_CONTRACT_H

#include <cstdint>

// An interface class, laid out as Windows lays out a GUID.
struct InterfaceClass {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// {4B42EEB8-E519-CBDB-5919-8C882F6D8C2F}
constexpr InterfaceClass kDeviceInterfaceClass = {
    0x4B42EEB8, 0xE519, 0xCBDB, {0x59, 0x19, 0x8C, 0x88, 0x2F, 0x6D, 0x8C, 0x2F}};

// Characters of an interface or node path, with the terminating zero.
constexpr unsigned kMaxDevicePath = 261;

// Every node is opened for reading and writing (GENERIC_READ |
// GENERIC_WRITE), unshared, existing only (OPEN_EXISTING).
constexpr uint32_t kNodeAccess = 0x80000000u | 0x40000000u;
constexpr uint32_t kNodeShareMode = 0;
constexpr uint32_t kNodeDisposition = 3;
// FILE_ATTRIBUTE_NORMAL; with FILE_ATTRIBUTE_ARCHIVE each read returns at
// the first end-of-packet boundary.
constexpr uint32_t kNodeAttributesNormal = 0x80u;
constexpr uint32_t kNodeAttributesEopFlush = 0x80u | 0x20u;

// Present interfaces of the class (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).
constexpr uint32_t kEnumerationFlags = 0x02u | 0x10u;

// Direction of a transfer.
enum Direction {
  kDirectionRead,   // card to host
  kDirectionWrite,  // host to card
};

#endif
