// The process-wide barrier is Linux's membarrier, the private expedited
// kind: it interrupts only the processors running this process's threads,
// and a thread not running gets its barrier from the switch that put it
// off the processor. The process must register for it once; the shared
// kind needs none but waits for every processor of the machine to pass a
// scheduling point, milliseconds on a loaded one, which an interrupt
// could bear but a guard that looks often could not.
#include "sys/sys.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool RegisterForBarrier() {
  long kinds = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
  if (kinds < 0 || !(kinds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) ||
      !(kinds & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
    return false;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
}

}  // namespace

bool SysProcessBarrierAvailable(void) {
  static const bool available = RegisterForBarrier();
  return available;
}

// Once registered, the call fails only for a command or flags the kernel
// does not know, which the query ruled out.
void SysProcessBarrier(void) {
  if (SysProcessBarrierAvailable()) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0);
}

#else

bool SysProcessBarrierAvailable(void) { return false; }
void SysProcessBarrier(void) {}

#endif
