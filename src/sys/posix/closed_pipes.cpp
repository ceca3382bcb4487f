// Writes to a closed pipe on POSIX systems: the signal that would end the
// process is ignored, so the write returns EPIPE and the stream's error is
// set, as Windows reports the same write.
#include <csignal>

#include "sys/sys.h"

void SysFailWritesToClosedPipes(void) { signal(SIGPIPE, SIG_IGN); }
