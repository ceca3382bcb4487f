#include "tools/kdma_perf/jobs_lines.h"

#include <utility>

#include "tools/kdma_perf/interval_latency.h"
#include "tools/kdma_perf/job_observed.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/report_json.h"
#include "tools/kdma_perf/report_text.h"

namespace {

// A line of all the jobs for the log: as the document's intervals have it.
ReportJson AggregateLineJson(const JobsIntervalRow& line, bool last) {
  ReportJson fields = ReportJson::object();
  fields["aggregate"] = true;
  const ReportJson row = JobsIntervalsJson({line})[0];
  for (auto field = row.begin(); field != row.end(); ++field) fields[field.key()] = *field;
  fields["last"] = last;
  return fields;
}

// One node: its intervals are the lines. Under the run's lock.
void FlushOwnLines(JobsRun* run) {
  for (std::deque<IntervalRow>& rows = run->intervals[0]; !rows.empty(); rows.pop_front()) {
    run->told[0] = rows.front();
    run->has_told[0] = true;
    PrintInterval(run->run->human, rows.front());
    FlushHuman(run->run);
  }
}

}  // namespace

void FlushLines(JobsRun* run) {
  if (OneNode(*run)) return FlushOwnLines(run);
  for (;;) {
    bool any = false;
    bool last = true;  // the run's last line: no job has more to come
    for (size_t j = 0; j < run->jobs.size(); j++) {
      if (!run->intervals[j].empty())
        any = true;
      else if (!run->ended[j])
        return;
      if (run->intervals[j].size() > 1 || !run->ended[j] ||
          (run->intervals[j].size() == 1 && !run->last_interval[j]))
        last = false;
    }
    if (!any) return;
    JobsIntervalRow line;
    for (size_t j = 0; j < run->jobs.size(); j++) {
      const PerfJob& job = run->jobs[j];
      if (!run->intervals[j].empty()) {
        const IntervalRow& row = run->intervals[j].front();
        if (row.elapsed_seconds > line.elapsed_seconds) line.elapsed_seconds = row.elapsed_seconds;
        (job.target.direction == kDirectionRead ? line.read_mb_per_s : line.write_mb_per_s) +=
            row.mb_per_s;
        line.transfers += row.transfers;
        line.failed += row.failed;
      } else if (run->has_told[j]) {
        line.transfers += run->told[j].transfers;
        line.failed += run->told[j].failed;
      } else {
        line.transfers += job.step.transfers;
        line.failed += job.step.failed;
      }
    }
    line.total_mb_per_s = line.read_mb_per_s + line.write_mb_per_s;
    for (size_t j = 0; j < run->jobs.size(); j++) {
      std::deque<IntervalRow>& rows = run->intervals[j];
      if (rows.empty()) continue;
      run->told[j] = rows.front();
      run->has_told[j] = true;
      rows.pop_front();
    }
    if (!run->settings.json.empty()) KeepJobsInterval(&run->lines, line, last);
    if (Observed(run->run->observer))
      ObserveLine(&run->run->observer, "interval", AggregateLineJson(line, last));
    PrintTo(run->run->human, kPerfJobsInterval, line.elapsed_seconds, line.read_mb_per_s,
            line.write_mb_per_s, line.total_mb_per_s, (unsigned long long)line.transfers,
            (unsigned long long)line.failed);
    FlushHuman(run->run);
  }
}

void EndLinesOfStuckRun(JobsRun* run) {
  std::vector<std::pair<size_t, StepRow>> stuck;
  for (size_t i = 0; i < run->jobs.size(); i++) {
    PerfJob& job = run->jobs[i];
    if (run->finished[i]) {
      run->ended[i] = true;
      continue;
    }
    if (!InRequest(*run, i)) continue;
    IntervalRow last;
    const StepRow row = RowOfStep(job, false, TimedOut(&job.watch));
    if (StuckInterval(job, row, &last)) {
      if (job.interval_latency)
        TakeIntervalLatency(job.step.latency, job.interval_latency.get(), &last);
      if (job.keep_intervals) KeepInterval(&job.intervals, last, true);
      if (Observed(run->run->observer))
        ObserveLine(&run->run->observer, "interval", IntervalJson(job, last, true));
      run->intervals[i].push_back(last);
      run->last_interval[i] = true;
    }
    run->ended[i] = true;
    stuck.push_back({i, row});
  }
  FlushLines(run);
  // Such a job never reported its step's end: the final metrics count its
  // row, the transfer in the driver in it, as the documents do.
  if (!Observed(run->run->observer)) return;
  for (const std::pair<size_t, StepRow>& one : stuck) {
    ObservedFigures figures;
    AddRow(&figures, one.second);
    if (run->has_told[one.first]) figures.bytes_per_second = run->told[one.first].mb_per_s * 1e6;
    UpdateSeries(&run->run->observer, one.first, figures, run->jobs[one.first].step.latency);
  }
}
