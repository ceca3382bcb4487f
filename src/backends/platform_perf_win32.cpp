// Windows: the Windows backend, its queue overlapped requests on a
// completion port.
#include "backends/platform.h"
#include "backends/platform_perf.h"
#include "backends/win32/win32_backend.h"

const Backend& PlatformPerfBackend(void) {
  static const Backend backend = [] {
    Backend queued = PlatformBackend();
    queued.queue = &Win32Queue();
    return queued;
  }();
  return backend;
}
