// What the throughput commands (sweep, run, and a run of several nodes)
// share about a job: its target from the settings, and its JUnit test case.
#ifndef KDMA_PERF_THROUGHPUT_JOB_H
#define KDMA_PERF_THROUGHPUT_JOB_H

#include <cstdio>
#include <string>

#include "report/junit.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_settings.h"

// The job on `node`: a c2h channel is read and takes --eop and --verify;
// a write says that it ignores them (on standard error, after `human`
// is flushed). The buffer's size is the caller's.
JobTarget TargetOf(const PerfSettings& settings, const std::string& node, FILE* human);

// The job's test case from its row (null: it counted nothing): failed when
// a transfer failed, its first failure's line as the message; `counts`
// adds the row's counts to a failure.
JunitCase JunitCaseOf(const PerfJob& job, const StepRow* row, bool counts);

#endif
