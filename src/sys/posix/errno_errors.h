// The Win32 number of an errno of the same meaning: one table for every
// part that meets the system's errors on POSIX systems, the files the
// programs open and the nodes of a card alike, so that an error reads the
// same whichever of them gave it, and as Windows gives the same case.
#ifndef KDMA_SYS_POSIX_ERRNO_ERRORS_H
#define KDMA_SYS_POSIX_ERRNO_ERRORS_H

#include <cstdint>

// 31 (a general failure) for an errno without one.
uint32_t Win32ErrorOfErrno(int errno_value);

#endif
