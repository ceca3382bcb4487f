#include "sys/error_meanings.h"

#include "sys/errors.h"

// The texts say what the user can do something about: which thing is
// missing, refused or busy, not the name of the system's constant.
const ErrorMeaningEntry kErrorMeanings[] = {
    {kErrorInvalidFunction, false, "the driver does not do this request"},
    {kErrorFileNotFound, true, "the file or node does not exist"},
    {kErrorPathNotFound, true, "the folder does not exist"},
    {kErrorAccessDenied, true, "access denied"},
    {kErrorInvalidHandle, false, "the handle is not valid"},
    {kErrorNotEnoughMemory, false, "not enough memory"},
    {kErrorInvalidData, false, "the data is not valid"},
    {kErrorNotReady, true, "the device is not ready"},
    {kErrorGenFailure, true, "the device failed the request"},
    {kErrorSharingViolation, true, "the node is open in another program"},
    {kErrorInvalidParameter, true, "a parameter was refused"},
    {kErrorDiskFull, true, "the disk is full"},
    {kErrorNegativeSeek, false, "the offset is out of range"},
    {kErrorSeekOnDevice, true, "the node has no offsets: a stream reads only from 0"},
    // A driver that lets one program at a time open a node says so on Linux.
    {kErrorBusy, true, "the node is in use, perhaps by another program"},
    {kErrorOperationAborted, true, "the request was cancelled"},
    {kErrorIoDevice, true, "the device reported an I/O error"},
    {kErrorDeviceNotConnected, true, "the device is not connected"},
    {kErrorConnectionAborted, true, "the connection to the device was aborted"},
    {kErrorInvalidUserBuffer, false, "the driver refused the buffer"},
};
const size_t kErrorMeaningCount = sizeof kErrorMeanings / sizeof kErrorMeanings[0];

const char* ErrorMeaning(uint32_t error) {
  for (const ErrorMeaningEntry& entry : kErrorMeanings)
    if (entry.error == error) return entry.text;
  return nullptr;
}

const char* CommonErrorMeaning(uint32_t error) {
  for (const ErrorMeaningEntry& entry : kErrorMeanings)
    if (entry.error == error) return entry.common ? entry.text : nullptr;
  return nullptr;
}
