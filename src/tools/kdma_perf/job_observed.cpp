#include "tools/kdma_perf/job_observed.h"

#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/report_text.h"

namespace {

ReportJson Where(const PerfJob& job) {
  ReportJson fields = ReportJson::object();
  fields["node"] = job.target.node;
  fields["direction"] = DirectionName(job.target.direction);
  return fields;
}

void Append(ReportJson* into, const ReportJson& fields) {
  // A key already in `into` is overwritten, so the fields appended last win.
  for (auto field = fields.begin(); field != fields.end(); ++field) (*into)[field.key()] = *field;
}

// A printed line as a text: without "Error: " and the line end.
std::string LineText(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Removed once, at the start only: "Error: x\n" becomes "x".
  const std::string error = "Error: ";
  if (line.compare(0, error.size(), error) == 0) line.erase(0, error.size());
  return line;
}

}  // namespace

ObservedSeries SeriesOf(const PerfJob& job) {
  ObservedSeries series;
  series.node = job.target.node;
  series.direction = DirectionName(job.target.direction);
  series.iodepth = job.target.iodepth;
  return series;
}

void AddStep(ObservedFigures* figures, const StepCounts& step) {
  figures->bytes += step.bytes;
  figures->transfers += step.transfers;
  figures->failed += step.failed;
  figures->mismatches += step.mismatched;
}

// For one step, call this or AddStep, not both, or its transfers count twice.
void AddRow(ObservedFigures* figures, const StepRow& row) {
  figures->bytes += row.bytes;
  figures->transfers += row.transfers;
  figures->failed += row.failed;
  figures->mismatches += row.mismatched;
}

ReportJson IntervalJson(const PerfJob& job, const IntervalRow& row, bool last) {
  ReportJson fields = Where(job);
  // IntervalsJson takes a list, so the row goes in as a list of one and element 0 comes back.
  Append(&fields, IntervalsJson({row})[0]);
  fields["last"] = last;
  return fields;
}

ReportJson SizeJson(const PerfJob& job, const StepRow& row) {
  ReportJson fields = Where(job);
  Append(&fields, StepRowJson(row));
  return fields;
}

ReportJson FailureJson(const PerfJob& job, const TransferFailure& failure) {
  ReportJson fields = Where(job);
  fields["warmup"] = failure.warmup;
  fields["index"] = failure.index;
  fields["message"] = LineText(FailureText(job, failure));
  return fields;
}
