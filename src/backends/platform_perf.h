// The backend kdma_perf reaches the card through: the platform's, with the
// queue of several requests in flight where this build has one for it
// (kdma_rw keeps to one request at a time, and to the standard library).
#ifndef KDMA_BACKENDS_PLATFORM_PERF_H
#define KDMA_BACKENDS_PLATFORM_PERF_H

#include "core/backend.h"

const Backend& PlatformPerfBackend(void);

#endif
