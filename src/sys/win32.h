// The one header through which the tool reaches the operating system.
//
// On Windows it is the real thing: <windows.h>, <setupapi.h> and the C
// runtime's aligned heap and stream-mode calls. Elsewhere it declares our own
// small subset of the same interface (posix/win32_subset.h), implemented by
// the POSIX system services in posix/ and the simulated driver in sim/, so
// that the tool's code is the same on every platform.
#ifndef KDMA_PLATFORM_WIN32_H
#define KDMA_PLATFORM_WIN32_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// <windows.h> first: <setupapi.h> builds on its types.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdio.h>
#else
#include "sys/posix/win32_subset.h"
#endif

#endif
