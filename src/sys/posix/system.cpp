// System information and process affinity on POSIX systems.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/win32.h"

namespace {

// The pseudo-handle Windows returns for the current process.
HANDLE const kCurrentProcess = (HANDLE)(intptr_t)-1;
HANDLE const kCurrentThread = (HANDLE)(intptr_t)-2;

DWORD WindowsErrorFromErrno(int error) {
  switch (error) {
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPERM:
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ESRCH:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Processors the system has, as a 64-bit mask like Windows reports it.
DWORD_PTR SystemProcessorMask(void) {
  long count = sysconf(_SC_NPROCESSORS_CONF);
  if (count <= 0) count = 1;
  if (count >= 64) return ~(DWORD_PTR)0;
  return ((DWORD_PTR)1 << count) - 1;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  memset(info, 0, sizeof *info);
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? (DWORD)page : 4096u;
  info->dwAllocationGranularity = info->dwPageSize;
  info->dwActiveProcessorMask = SystemProcessorMask();
  long count = sysconf(_SC_NPROCESSORS_CONF);
  info->dwNumberOfProcessors = count > 0 ? (DWORD)count : 1u;
}

HANDLE GetCurrentProcess(void) { return kCurrentProcess; }

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Windows refuses an empty mask and one naming processors the system
  // does not have; sched_setaffinity would quietly drop the missing ones.
  if (mask == 0 || (mask & ~SystemProcessorMask()) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; cpu++)
    if (mask & ((DWORD_PTR)1 << cpu)) CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    SetLastError(WindowsErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

HANDLE GetCurrentThread(void) { return kCurrentThread; }

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
  if (thread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (mask == 0 || (mask & ~SystemProcessorMask()) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cpu_set_t had;
  CPU_ZERO(&had);
  if (sched_getaffinity(0, sizeof had, &had) != 0) {
    SetLastError(WindowsErrorFromErrno(errno));
    return 0;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; cpu++)
    if (mask & ((DWORD_PTR)1 << cpu)) CPU_SET(cpu, &set);
  // Pid 0 is the calling thread alone on Linux: the process's other
  // threads keep theirs.
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    SetLastError(WindowsErrorFromErrno(errno));
    return 0;
  }
  DWORD_PTR previous = 0;
  for (int cpu = 0; cpu < 64; cpu++)
    if (CPU_ISSET(cpu, &had)) previous |= (DWORD_PTR)1 << cpu;
  return previous;
}

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask) {
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    SetLastError(WindowsErrorFromErrno(errno));
    return FALSE;
  }
  DWORD_PTR mask = 0;
  for (int cpu = 0; cpu < 64; cpu++)
    if (CPU_ISSET(cpu, &set)) mask |= (DWORD_PTR)1 << cpu;
  *process_mask = mask;
  *system_mask = SystemProcessorMask();
  return TRUE;
}
