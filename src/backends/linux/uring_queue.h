// The Linux backend's queue: io_uring (liburing) on the node's descriptor.
// Only kdma_perf links it: kdma_rw makes one request at a time, with the
// standard library alone.
#ifndef KDMA_BACKENDS_LINUX_URING_QUEUE_H
#define KDMA_BACKENDS_LINUX_URING_QUEUE_H

#include "core/backend.h"

const BackendQueue& LinuxUringQueue(void);

#endif
