// kdma_perf's side of the run guard: the lines it prints when a request
// runs over its limit or stays stuck in the driver, and the flush at an
// interrupt.
#ifndef KDMA_PERF_PERF_GUARD_H
#define KDMA_PERF_PERF_GUARD_H

#include "core/watchdog.h"

// The guard's events with `report` (which flushes what it prints: the
// process ends when it returns) and its `context`.
GuardEvents PerfGuardEvents(void (*report)(void* context), void* context);

#endif
