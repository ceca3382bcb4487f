// The JSON document of a run (--json): what ran, where, with which
// settings, a result per size, a sweep's model or a run's intervals, and
// how the run ended. A run that failed, was interrupted or is ending on a
// stuck request gets a complete document of what ran all the same.
#ifndef KDMA_PERF_REPORT_JSON_H
#define KDMA_PERF_REPORT_JSON_H

#include <string>
#include <vector>

#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/perf_settings.h"

// The document, indented, ending in a line end. `interface_path` empty:
// no device was found; the job's node path empty: the node was not
// reached.
std::string PerfJsonDocument(const PerfSettings& settings, const char* interface_path,
                             const PerfJob& job, const PerfResults& results);

struct JobsResults;

// The document of a run of several nodes: a `jobs` entry each (the
// result's fields and the job's intervals) and the `aggregate` of each
// direction and of all.
std::string PerfJobsJsonDocument(const PerfSettings& settings, const char* interface_path,
                                 const std::vector<const PerfJob*>& jobs,
                                 const JobsResults& results);

#endif
