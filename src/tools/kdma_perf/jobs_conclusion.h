// The conclusion of a run of jobs: its results computed from the jobs as
// they stand, then printed.
#ifndef KDMA_PERF_JOBS_CONCLUSION_H
#define KDMA_PERF_JOBS_CONCLUSION_H

#include <cstdio>
#include <deque>

#include "tools/kdma_perf/jobs_state.h"

// The results and the status: at the end of the run, or while a request
// is stuck in the driver (`stuck`, after EndLinesOfStuckRun). A job still
// running then counts as its last line told. Under the run's lock.
JobsResults ConcludeJobs(JobsRun* run, bool stuck);

// The lines after the intervals: the stop, then one node's summary, or
// each job's and the aggregates of several.
void PrintConclusion(FILE* human, const std::deque<PerfJob>& jobs, const JobsResults& results);

// Whether a row counted a transfer, failed ones and the warm-up's included.
bool Counted(const StepRow& row);

#endif
