// A throughput job as the log and the metrics see it (run_observer.h):
// its series, its figures, and the log's objects of its intervals, sizes
// and failures.
#ifndef KDMA_PERF_JOB_OBSERVED_H
#define KDMA_PERF_JOB_OBSERVED_H

#include "report/figures.h"
#include "report/json.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/metrics_file.h"

// The job's node and direction, no figures yet.
ObservedSeries SeriesOf(const PerfJob& job);

// Adds the step's counts to `figures`.
void AddStep(ObservedFigures* figures, const StepCounts& step);
// Adds a reported step's counts: a step cut short in the driver has only
// its row, the transfer there counted in it as the documents count it.
void AddRow(ObservedFigures* figures, const StepRow& row);

// The fields of a log's line: the job's node and direction, then the
// interval's as the JSON document's intervals have them and whether it is
// the step's last.
ReportJson IntervalJson(const PerfJob& job, const IntervalRow& row, bool last);
// A sweep's size: the node and direction, then its result.
ReportJson SizeJson(const PerfJob& job, const StepRow& row);
// A failed transfer: the node and direction, and the line printed of it.
ReportJson FailureJson(const PerfJob& job, const TransferFailure& failure);

#endif
