#include "tools/kdma_perf/perf_guard.h"

#include <cstdio>

#include "sys/sys.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

namespace {

void OnTimeout(void*, const RequestWatch& watch, int32_t timeout_ms) {
  PrintError(nullptr,
             watch.opens    ? kPerfOpenTimeout
             : watch.writes ? kPerfWriteTimeout
                            : kPerfReadTimeout,
             watch.node_path, timeout_ms);
}

void OnStuck(void*, const RequestWatch& watch) {
  PrintError(nullptr,
             watch.opens    ? kPerfOpenStuck
             : watch.writes ? kPerfWriteStuck
                            : kPerfReadStuck,
             watch.node_path);
}

// What was printed so far reaches the log, should a second interrupt end
// the process before the report.
void OnInterrupt(void*) { fflush(stdout); }

// After a stuck request's report, or at a second interrupt.
void EndProcess(void*) { SysEndProcess(1); }

}  // namespace

GuardEvents PerfGuardEvents(void (*report)(void* context), void* context) {
  GuardEvents events;
  events.on_timeout = OnTimeout;
  events.on_stuck = OnStuck;
  events.on_interrupt = OnInterrupt;
  events.report = report;
  events.end_process = EndProcess;
  events.context = context;
  return events;
}
