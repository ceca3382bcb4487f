// A sweep, or a run of one node: one job on a thread of its own, a row
// per size, the model of a sweep or the intervals of a run.
#ifndef KDMA_PERF_SWEEP_RUN_H
#define KDMA_PERF_SWEEP_RUN_H

#include "core/backend.h"
#include "tools/kdma_perf/perf_settings.h"

// The run of settings.node; its status.
int RunOneJob(const PerfSettings& settings, const Backend& backend);

#endif
