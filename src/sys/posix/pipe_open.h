// Opening a named pipe for writing without waiting for its reader, for the
// system layer's files on POSIX (named_pipes.cpp).
#ifndef KDMA_SYS_POSIX_PIPE_OPEN_H
#define KDMA_SYS_POSIX_PIPE_OPEN_H

#include <sys/types.h>

// open(path, flags, mode) that does not wait: -1 with errno ENXIO for a
// named pipe that no reader has open (any other failure its own errno).
// The descriptor's later writes wait as usual.
int SysOpenWithoutWaiting(const char* path, int flags, mode_t mode);

#endif
