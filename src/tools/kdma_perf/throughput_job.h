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
// Says so when the job's backend has no queue for the depth asked.
// `asked`: the --iodepth list as given (null: the job's depth).
void NoteDepth(FILE* human, const PerfJob& job, const char* asked = nullptr);

// A test case of the job's step from its row (null: it counted nothing).
// It passes only when the step ran to its end with at least one counted
// transfer and none failed; a failed transfer is an error with its line,
// a step cut short a failure saying by what (`ending`, as RunEnding) and
// what ran. `size` names the step of a row that is null.
JunitCase JunitCaseOf(const PerfJob& job, const StepRow* row, uint64_t size,
                      const std::string& ending);

#endif
