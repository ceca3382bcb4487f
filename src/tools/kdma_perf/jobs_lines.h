// The interval lines of a run of jobs: one node's own intervals, or of
// several a line of all of them, on the run's human stream and in its log.
#ifndef KDMA_PERF_JOBS_LINES_H
#define KDMA_PERF_JOBS_LINES_H

#include "tools/kdma_perf/jobs_state.h"

// Prints every line each job has reached, or ended before: a line is the
// next interval of every job that had one; a job that ended counts its
// totals in the lines after its last. Under the run's lock.
void FlushLines(JobsRun* run);

// While a request is stuck: a job the guard holds gets its last, partial
// interval, as its step would have ended with it, and the lines are
// printed up to the run's last, so that they add up to the results. A job
// that finished has told every interval; one still running past the
// grace period is left as it is, and so are the lines after it. Under the
// run's lock.
void EndLinesOfStuckRun(JobsRun* run);

#endif
