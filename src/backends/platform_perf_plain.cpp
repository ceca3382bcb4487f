// A build with no queue for the platform's backend: requests one at a time.
#include "backends/platform.h"
#include "backends/platform_perf.h"

const Backend& PlatformPerfBackend(void) { return PlatformBackend(); }
