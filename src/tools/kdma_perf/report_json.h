// The JSON document of a run (--json): what ran, where, with which
// settings, a result per size, a sweep's model or a run's intervals, and
// how the run ended. A run that failed, was interrupted or is ending on a
// stuck request gets a complete document of what ran all the same.
#ifndef KDMA_PERF_REPORT_JSON_H
#define KDMA_PERF_REPORT_JSON_H

#include <string>
#include <vector>

#include "report/json.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/perf_settings.h"

struct CommandRun;
struct JobsResults;

// The document, indented, ending in a line end: the fields every command
// has (document_fields.h) from `run`, then the run's own. The job's node
// path empty: the node was not reached.
std::string PerfJsonDocument(const CommandRun& run, const PerfSettings& settings,
                             const PerfJob& job, const PerfResults& results);

// The document of a run of several nodes: a `jobs` entry each (the
// result's fields and the job's intervals) and the `aggregate` of each
// direction and of all.
std::string PerfJobsJsonDocument(const CommandRun& run, const PerfSettings& settings,
                                 const std::vector<const PerfJob*>& jobs,
                                 const JobsResults& results);

// A job's entry in that document, without its intervals (job `index` of
// the run: its processor), and the aggregate: for the log's end too.
ReportJson PerfJobJson(const PerfSettings& settings, const PerfJob& job, size_t index,
                       const JobsResults& results);
ReportJson PerfAggregateJson(const JobsResults& results);

// A sweep's `model`: null when it could not start; at several depths, a
// list of each depth's, `iodepth` first.
ReportJson SweepModelJson(const PerfResults& results);
// The figures of a sweep or of a run of one node for the log's end line:
// its document's results, and a sweep's model.
ReportJson PerfSummaryJson(const PerfSettings& settings, const PerfResults& results);

// The documents' `settings`, for the log's start line.
ReportJson PerfSettingsJson(const PerfSettings& settings);

#endif
