// <windows.h> as the system services include it: lean, and without the
// min and max macros that would break the standard library's.
#ifndef KDMA_SYS_WINDOWS_WINDOWS_LEAN_H
#define KDMA_SYS_WINDOWS_WINDOWS_LEAN_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif
