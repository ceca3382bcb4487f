// The error numbers of every layer: Win32's, on every system, so that each
// line a program prints with one keeps its form whatever system service or
// backend produced it. A service or backend on another system maps its own
// errors onto the number of the same meaning.
#ifndef KDMA_SYS_ERRORS_H
#define KDMA_SYS_ERRORS_H

#include <cstdint>

constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorSeekOnDevice = 132;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorInvalidAccessToMemory = 998;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr uint32_t kErrorNotFound = 1168;
constexpr uint32_t kErrorConnectionAborted = 1236;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kErrorInvalidUserBuffer = 1784;
constexpr uint32_t kErrorCannotResolveFilename = 1921;

#endif
