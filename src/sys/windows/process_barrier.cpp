// Windows has a process-wide barrier of its own, but the Windows build is
// checked under Wine, which need not make it one on every thread: callers
// keep their own fences on both sides here.
#include "sys/sys.h"

bool SysProcessBarrierAvailable(void) { return false; }
void SysProcessBarrier(void) {}
