// The CSV of a run (--csv): a header row, then a row per size with the
// figures of the JSON results; a latency cell is empty for a size without
// a successful transfer. The CSV of a run's intervals (--interval-csv): a
// row per interval and job, its own counts, MB/s and latency.
#ifndef KDMA_REPORT_CSV_H
#define KDMA_REPORT_CSV_H

#include <string>
#include <vector>

#include "report/figures.h"

std::string PerfCsvDocument(const std::vector<StepRow>& rows);

// A job's interval rows as its step counted them (transfers, failures and
// bytes so far), in order.
struct IntervalSeries {
  std::string job;  // the node
  std::vector<IntervalRow> rows;
};

// Every job's rows in turn, each row's counts its interval's own, so that
// a job's rows add up to its results.
std::string IntervalCsvDocument(const std::vector<IntervalSeries>& jobs);

#endif
