// Hooks through which the simulated card steers the POSIX system services:
// a simulated clock for the high-resolution counter, a ceiling on aligned
// allocations and a heap fault. The tool itself never calls these.
#ifndef KDMA_PLATFORM_POSIX_HOOKS_H
#define KDMA_PLATFORM_POSIX_HOOKS_H

#include <cstdint>

#include "sys/win32.h"

// While a source is set, QueryPerformanceCounter returns its value and
// QueryPerformanceFrequency the given frequency. Pass nullptr to go back to
// the monotonic clock.
typedef int64_t (*ClockSource)(void);
void SetClockSource(ClockSource source, int64_t frequency);

// Aligned allocations larger than `limit` bytes fail; UINT64_MAX lifts it.
void SetAlignedAllocLimit(uint64_t limit);

// While armed, the next HeapAlloc call fails, which disarms it.
void SetHeapFault(bool armed);

// CancelSynchronousIo on a thread asks the hook to end the request that
// thread has in the simulated driver; the hook returns false when it has
// none. Pass nullptr to remove it.
typedef bool (*CancelHook)(DWORD thread_id);
void SetCancelHook(CancelHook hook);

// Handles from OpenThread, which CloseHandle takes without a driver call.
bool IsThreadHandle(HANDLE handle);

#endif
