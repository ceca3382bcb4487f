// What a run leaves for its reports: a row per step, the model fitted to
// a sweep, and how the run ended.
#ifndef KDMA_PERF_PERF_RESULTS_H
#define KDMA_PERF_PERF_RESULTS_H

#include <string>
#include <vector>

#include "report/model_fit.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/run_stop.h"

struct PerfResults {
  std::vector<StepRow> rows;
  bool has_model = false;  // a sweep that ran: fit says whether it took
  ModelFit fit;
  int status = 0;
  bool interrupted = false;
  bool timed_out = false;
  bool stuck = false;  // a request stayed in the driver: the process is ending
  // Stuck, the last row is of the step the request in the driver cut
  // short, which the job's thread could not tell.
  bool stuck_row = false;
  RunStop stop;
  std::string error;  // why the run could not start
};

// The model of a sweep's rows: over the mean time of the successful
// transfers of every size that had one.
ModelFit FitRows(const std::vector<StepRow>& rows);

#endif
