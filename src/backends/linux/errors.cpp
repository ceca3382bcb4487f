// The errors of the node files as the Win32 numbers of the same meaning,
// so that every line the programs print keeps its form on Linux.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backends/linux/linux_backend.h"
#include "backends/linux/linux_parts.h"

namespace {

struct ErrnoMapping {
  int errno_value;
  uint32_t win32;
};

const ErrnoMapping kMappings[] = {
    {ENOENT, 2},          {ENOTDIR, 2},      // no such file or path
    {EACCES, 5},          {EPERM, 5},        // access denied
    {EINVAL, 87},                            // invalid parameter
    {ESPIPE, 132},                           // no position to set on the device
    {EBUSY, 170},                            // the resource is in use
    {EIO, 1117},                             // I/O device error
    {ENXIO, 1167},        {ENODEV, 1167},    // the device is not connected
    {ENOMEM, 8},                             // not enough memory
    {ENOSPC, 112},                           // the disk is full
    {EFAULT, 998},                           // invalid access to memory
    {ETIMEDOUT, 1460},                       // timeout
    {ECONNABORTED, 1236}, {ENOTCONN, 1236},  // the connection was aborted
};

constexpr uint32_t kErrorGenFailure = 31;

// Zero: no failure kept, or the last was a cancellation.
thread_local int last_errno = 0;
thread_local char unnamed[24];

}  // namespace

uint32_t Win32ErrorOfErrno(int errno_value) {
  for (const ErrnoMapping& mapping : kMappings)
    if (mapping.errno_value == errno_value) return mapping.win32;
  return kErrorGenFailure;
}

const char* LinuxLastErrorName(void) {
  if (last_errno == 0) return nullptr;
  const char* name = strerrorname_np(last_errno);
  if (name) return name;
  snprintf(unnamed, sizeof unnamed, "errno %d", last_errno);
  return unnamed;
}

namespace linux_backend {

bool Fail(int errno_value, uint32_t* error) {
  last_errno = errno_value;
  *error = Win32ErrorOfErrno(errno_value);
  return false;
}

bool FailCancelled(uint32_t* error) {
  last_errno = 0;
  *error = kErrorOperationAborted;
  return false;
}

}  // namespace linux_backend
