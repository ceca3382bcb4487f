// A sweep: one job on a thread of its own, a step per size, a row each,
// and the model of a request's time fitted to them.
#ifndef KDMA_PERF_SWEEP_RUN_H
#define KDMA_PERF_SWEEP_RUN_H

#include <cstdint>
#include <vector>

#include "core/backend.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_settings.h"

// The sweep of settings.node; its status.
int RunSweep(const PerfSettings& settings, const Backend& backend);

// The steps of a throughput command on a counter of `frequency` ticks a
// second: a sweep's sizes, or a run's one size with its intervals; with
// several `depths`, a step per size and depth, each size at each depth in
// turn, so that a sweep cut short has compared them (else every step at
// the job's depth).
std::vector<StepPlan> PlansOf(const PerfSettings& settings, int64_t frequency,
                              const std::vector<uint32_t>& depths = {});

#endif
