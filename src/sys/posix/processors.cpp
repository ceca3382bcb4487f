// Processor affinity on POSIX systems, with Windows' refusals: an empty
// mask, or one naming a processor the system does not have, fails with 87.
#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include "sys/errors.h"
#include "sys/sys.h"

namespace {

uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case EINVAL:
      return kErrorInvalidParameter;
    case EPERM:
    case EACCES:
      return kErrorAccessDenied;
    case ESRCH:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

// A processor the system has and a 64-bit mask can name.
bool Nameable(int cpu) {
  long count = sysconf(_SC_NPROCESSORS_CONF);
  if (count <= 0) count = 1;
  return cpu >= 0 && cpu < 64 && cpu < count;
}

// Pid 0 is the calling thread alone on Linux; a process pins each of its
// threads, which only the one thread there is at the start has to be.
bool Pin(int cpu, uint32_t* error) {
  if (!Nameable(cpu)) {
    *error = kErrorInvalidParameter;
    return false;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

bool SysPinProcess(int cpu, uint32_t* error) { return Pin(cpu, error); }

bool SysPinThread(int cpu, uint32_t* error) { return Pin(cpu, error); }

bool SysAllowedProcessors(uint64_t* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  *mask = 0;
  for (int cpu = 0; cpu < 64; cpu++)
    if (CPU_ISSET(cpu, &set)) *mask |= 1ull << cpu;
  return true;
}
