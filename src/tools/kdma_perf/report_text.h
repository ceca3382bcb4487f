// The human lines of a run: the head, a row per size, the fitted model,
// interval lines and a run's summary, each figure with its unit.
#ifndef KDMA_PERF_REPORT_TEXT_H
#define KDMA_PERF_REPORT_TEXT_H

#include <cstdio>
#include <string>

#include "report/model_fit.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_settings.h"

// "64 B", "4 KiB", "64 MiB" for sizes a binary unit shows exactly, the
// count of bytes otherwise ("1448 B"): a size is never rounded.
std::string SizeText(uint64_t bytes);

// "read" or "write".
const char* DirectionName(Direction direction);

// The two lines before the first transfer: what runs where, and the plan.
void PrintHead(FILE* stream, const PerfSettings& settings, const PerfJob& job,
               const char* interface_path);

// `depths`: with the depth column of a sweep at several depths.
void PrintRowHead(FILE* stream, bool depths);
void PrintRow(FILE* stream, const StepRow& row, bool depths);

// `depth` 0: the sweep's one model; else the model of that depth's rows.
void PrintModel(FILE* stream, const ModelFit& fit, uint32_t depth = 0);

void PrintIntervalHead(FILE* stream);
void PrintInterval(FILE* stream, const IntervalRow& row);

void PrintSummary(FILE* stream, const StepRow& row);

// The figures of the job's step so far, asked for while it runs (kill
// -USR1): a line on standard error, after `human` is flushed.
void PrintProgress(FILE* human, const PerfJob& job);

// The line of a failed transfer, on standard error (after `human` is
// flushed).
// That line as text, "Error: " and its line end included.
std::string FailureText(const PerfJob& job, const TransferFailure& failure);
void PrintFailure(FILE* human, const PerfJob& job, const TransferFailure& failure);

// After a failure's line: where its bytes are the pattern begun as the
// other kind of pattern begins it, a line that says so, once a run
// (*told).
void PrintPatternHint(const PerfJob& job, const TransferFailure& failure, bool* told);

#endif
