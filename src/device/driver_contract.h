// What the tool relies on from the card's driver: its interface class, the
// node names beneath an interface path, and how a node is opened.
#ifndef KDMA_DEVICE_DRIVER_CONTRACT_H
#define KDMA_DEVICE_DRIVER_CONTRACT_H

#include "../platform/win32.h"

// {4B42EEB8-E519-CBDB-5919-8C882F6D8C2F}
constexpr GUID kDeviceInterfaceGuid = {
    0x4B42EEB8, 0xE519, 0xCBDB, {0x59, 0x19, 0x8C, 0x88, 0x2F, 0x6D, 0x8C, 0x2F}};

// Characters of an interface or node path, with the terminating zero.
constexpr unsigned kMaxDevicePath = 261;

// Node names; a node path is the interface path, a backslash and the name.
constexpr const char* kNodeControl = "control";
constexpr const char* kNodeUser = "user";
constexpr const char* kNodeHostToCardPrefix = "h2c_";  // h2c_0 .. h2c_3
constexpr const char* kNodeCardToHostPrefix = "c2h_";  // c2h_0 .. c2h_3

// Every node is opened for reading and writing, unshared, existing only.
constexpr DWORD kNodeAccess = 0xC0000000u;  // GENERIC_READ | GENERIC_WRITE
constexpr DWORD kNodeShareMode = 0;
constexpr DWORD kNodeDisposition = 3;          // OPEN_EXISTING
constexpr DWORD kNodeAttributesNormal = 0x80;  // FILE_ATTRIBUTE_NORMAL
// FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE: each read returns at the
// first end-of-packet boundary.
constexpr DWORD kNodeAttributesEopFlush = 0xA0;

// DIGCF_PRESENT | DIGCF_DEVICEINTERFACE
constexpr DWORD kEnumerationFlags = 0x12;

#endif
