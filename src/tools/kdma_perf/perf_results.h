// What a run leaves for its reports: a row per step, the model fitted to
// a sweep, and how the run ended.
#ifndef KDMA_PERF_PERF_RESULTS_H
#define KDMA_PERF_PERF_RESULTS_H

#include <string>
#include <vector>

#include "report/model_fit.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/run_stop.h"

// A sweep at several depths: the model of one depth's rows.
struct DepthModel {
  uint32_t depth = 1;
  ModelFit fit;
};

struct PerfResults {
  std::vector<StepRow> rows;
  bool has_model = false;  // a sweep that ran: fit says whether it took
  ModelFit fit;
  // At several depths, a model each, in the order of the depths, in place
  // of fit.
  std::vector<DepthModel> depth_models;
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

// The model of the rows of `depth`. At depth 1, FitRows's. Above it the
// requests overlap: a transfer costs the stream what its step's time over
// its transfers says, less than its own latency, and the model is fitted
// to that, so that its curve follows the depth's MB/s.
ModelFit FitRowsAtDepth(const std::vector<StepRow>& rows, uint32_t depth);

#endif
