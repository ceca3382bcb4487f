#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include "sys/sys.h"

void SysEndProcess(int status) { _exit(status); }

uint32_t SysProcessId(void) { return (uint32_t)getpid(); }

void SysOwnDescriptorTable(void) {
#if defined(__linux__)
  // Failing leaves the shared table, which works the same, only slower.
  (void)unshare(CLONE_FILES);
#endif
}
