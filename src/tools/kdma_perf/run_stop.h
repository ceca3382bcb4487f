// How a throughput run (a sweep, or a run of one node or several) was
// stopped before its end, as its conclusion says it: what stopped it, and
// where it stood then.
#ifndef KDMA_PERF_RUN_STOP_H
#define KDMA_PERF_RUN_STOP_H

#include <cstdint>
#include <cstdio>

struct RunStop {
  bool interrupted = false;
  bool timed_out = false;
  uint32_t device_gone = 0;  // the error that said the device is gone (0: none)
  int32_t timeout_ms = 0;    // the limit a request ran over
  uint64_t size = 0;         // the transfers' size when it stopped
  uint64_t attempted = 0;    // the counted transfers ended by then, failed ones included
};

// The line of the stop on standard error (after `human` is flushed); none
// for a run that was not stopped. An interruption is said before a time
// limit, and either before a device that went away with them.
void PrintStop(FILE* human, const RunStop& stop);

#endif
