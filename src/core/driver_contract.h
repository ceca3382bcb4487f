// What the tool relies on from the card's driver: its interface class, the
// node names beneath an interface path, and how a node is opened. The
// simulated driver plays the other side of the same contract and takes its
// facts from here.
#ifndef KDMA_DEVICE_DRIVER_CONTRACT_H
#define KDMA_DEVICE_DRIVER_CONTRACT_H

#include "sys/win32.h"

// {4B42EEB8-E519-CBDB-5919-8C882F6D8C2F}
constexpr GUID kDeviceInterfaceGuid = {
    0x4B42EEB8, 0xE519, 0xCBDB, {0x59, 0x19, 0x8C, 0x88, 0x2F, 0x6D, 0x8C, 0x2F}};

// Characters of an interface or node path, with the terminating zero.
constexpr unsigned kMaxDevicePath = 261;

// Node names; a node path is the interface path, a backslash and the name.
// Names match without regard to case, as Windows paths do.
// The two that are not DMA channels; h2c_0 .. h2c_3 are the host-to-card
// channels (written to), c2h_0 .. c2h_3 the card-to-host ones (read from).
constexpr char kNodeControl[] = "control";
constexpr char kNodeUser[] = "user";
constexpr int kNodeCount = 10;
// Every node, in this order: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3.
extern const char* const kNodeNames[kNodeCount];

// Every node is opened for reading and writing, unshared, existing only.
constexpr DWORD kNodeAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kNodeShareMode = 0;
constexpr DWORD kNodeDisposition = OPEN_EXISTING;
constexpr DWORD kNodeAttributesNormal = FILE_ATTRIBUTE_NORMAL;
// Each read returns at the first end-of-packet boundary.
constexpr DWORD kNodeAttributesEopFlush = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;

constexpr DWORD kEnumerationFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// Direction of a transfer.
enum Direction {
  kDirectionRead,   // card to host
  kDirectionWrite,  // host to card
};

#endif
