// Processor affinity on POSIX systems, with Windows' refusals: an empty
// mask, or one naming a processor the system does not have, fails with 87.
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "sys/errors.h"
#include "sys/posix/errno_errors.h"
#include "sys/sys.h"

namespace {

// A processor the system has and a 64-bit mask can name.
bool Nameable(int cpu) {
  long count = sysconf(_SC_NPROCESSORS_CONF);
  if (count <= 0) count = 1;
  return cpu >= 0 && cpu < 64 && cpu < count;
}

// The mask of one processor; false with 87 for one no mask can name.
bool OneProcessor(int cpu, cpu_set_t* set, uint32_t* error) {
  if (!Nameable(cpu)) {
    *error = kErrorInvalidParameter;
    return false;
  }
  CPU_ZERO(set);
  CPU_SET(cpu, set);
  return true;
}

// Pid 0 is the calling thread alone on Linux.
bool PinThisThread(const cpu_set_t& set, uint32_t* error) {
  if (sched_setaffinity(0, sizeof set, &set) == 0) return true;
  *error = Win32ErrorOfErrno(errno);
  return false;
}

// The process's threads as the kernel lists them; false when it lists none.
bool ThreadsOfThisProcess(std::set<pid_t>* threads) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  while (const dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    long tid = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && tid > 0) threads->insert((pid_t)tid);
  }
  closedir(tasks);
  return !threads->empty();
}

// A process is pinned thread by thread: threads a program started before
// (a guard, a signal watcher) keep every processor otherwise. A thread
// started during a pass takes the mask of the thread that started it,
// which may not have been pinned yet, so the passes go on until one finds
// no thread the ones before did not pin. A thread that ended meanwhile
// needs no pinning.
bool PinEveryThread(const cpu_set_t& set, uint32_t* error) {
  if (!PinThisThread(set, error)) return false;
  std::set<pid_t> pinned;
  for (int pass = 0; pass < 100; pass++) {
    std::set<pid_t> threads;
    if (!ThreadsOfThisProcess(&threads)) return true;
    bool found_new = false;
    for (pid_t thread : threads) {
      if (!pinned.insert(thread).second) continue;
      found_new = true;
      if (sched_setaffinity(thread, sizeof set, &set) != 0 && errno != ESRCH) {
        *error = Win32ErrorOfErrno(errno);
        return false;
      }
    }
    if (!found_new) return true;
  }
  return true;
}

}  // namespace

bool SysPinProcess(int cpu, uint32_t* error) {
  cpu_set_t set;
  return OneProcessor(cpu, &set, error) && PinEveryThread(set, error);
}

bool SysPinThread(int cpu, uint32_t* error) {
  cpu_set_t set;
  return OneProcessor(cpu, &set, error) && PinThisThread(set, error);
}

bool SysAllowedProcessors(uint64_t* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  *mask = 0;
  for (int cpu = 0; cpu < 64; cpu++)
    if (CPU_ISSET(cpu, &set)) *mask |= 1ull << cpu;
  return true;
}
