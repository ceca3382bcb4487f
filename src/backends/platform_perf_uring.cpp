// Linux with liburing: the Linux backend, its queue an io_uring.
#include "backends/linux/linux_backend.h"
#include "backends/linux/uring_queue.h"
#include "backends/platform_perf.h"

const Backend& PlatformPerfBackend(void) {
  static const Backend backend = [] {
    Backend queued = LinuxBackend();
    queued.queue = &LinuxUringQueue();
    return queued;
  }();
  return backend;
}
