// The errors of the node files as the Win32 numbers of the same meaning
// (the system layer's one table), so that every line the programs print
// keeps its form on Linux; and the system's own name of the last.
#include "sys/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backends/linux/linux_backend.h"
#include "backends/linux/linux_parts.h"
#include "sys/posix/errno_errors.h"

namespace {

// Zero: no failure kept, or the last was a cancellation.
thread_local int last_errno = 0;
thread_local char unnamed[24];

}  // namespace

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
