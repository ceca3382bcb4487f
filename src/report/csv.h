// The CSV of a run (--csv): a header row, then a row per size with the
// figures of the JSON results; a latency cell is empty for a size without
// a successful transfer.
#ifndef KDMA_REPORT_CSV_H
#define KDMA_REPORT_CSV_H

#include <string>
#include <vector>

#include "report/figures.h"

std::string PerfCsvDocument(const std::vector<StepRow>& rows);

#endif
