// Opening a named pipe for writing without waiting for its reader, for the
// system layer's files on POSIX (named_pipes.cpp).
#ifndef KDMA_SYS_POSIX_PIPE_OPEN_H
#define KDMA_SYS_POSIX_PIPE_OPEN_H

#include <sys/types.h>

#include "sys/sys.h"

// open(path, flags, mode) that does not wait: -1 with errno ENXIO for a
// named pipe that no reader has open (any other failure its own errno).
// The descriptor's later writes wait as usual.
int SysOpenWithoutWaiting(const char* path, int flags, mode_t mode);

// open(path, flags, mode) for writing. A named pipe that no reader has
// open yet is waited for without blocking in the open, which a signal
// whose handler restarts calls would not end: tried again every 20 ms,
// `waiting(context)` asked each time, whose true gives up (-1, *gave_up
// true). Without `waiting`, the system's own open.
int SysOpenForWriting(const char* path, int flags, mode_t mode, SysWaiting waiting, void* context,
                      bool* gave_up);

#endif
