#include "tools/kdma_perf/throughput_job.h"

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_nodes.h"
#include "tools/kdma_perf/report_text.h"

JobTarget TargetOf(const PerfSettings& s, const std::string& node, FILE* human) {
  JobTarget target;
  target.node = node;
  target.direction = IsReadChannelName(node) ? kDirectionRead : kDirectionWrite;
  target.address = s.address;
  target.align = s.align;
  target.iodepth = s.iodepth;
  if (target.direction == kDirectionRead) {
    target.eop = s.eop;
    target.verify = s.verify;
    target.pattern_continues = s.pattern_continues;
  } else {
    if (s.verify) PrintError(human, kPerfVerifyIgnored, node.c_str());
    if (s.eop) PrintError(human, kPerfEopIgnored, node.c_str());
  }
  return target;
}

void NoteDepth(FILE* human, const PerfJob& job, const char* asked) {
  if (job.target.iodepth > 1 && job.depth == 1)
    PrintError(human, kPerfNoQueue, job.backend->name,
               asked ? asked : std::to_string(job.target.iodepth).c_str());
}

JunitCase JunitCaseOf(const PerfJob& job, const StepRow* row, uint64_t size,
                      const std::string& ending) {
  JunitCase c;
  c.name = job.target.node;
  c.class_name = "kdma_perf.run";
  const std::string at = SizeText(row ? row->size : size);
  const std::string why = ending.empty() ? "ended" : ending;
  // Without a row there are no figures, so `size` names the step and the case carries no duration
  // or details.
  if (!row) {
    c.outcome = JunitOutcome::kFailure;
    c.message = Formatted("%s at %s before a transfer was counted", why.c_str(), at.c_str());
    return c;
  }
  c.seconds = row->seconds;
  c.details = Formatted("transfers %llu, failed %llu, warm-up failed %llu",
                        (unsigned long long)row->transfers, (unsigned long long)row->failed,
                        (unsigned long long)row->warmup_failed);
  // Failures are tested before completeness, so a step that was both cut short and had failures is
  // reported as an error. A failed warm-up transfer is enough.
  if (row->failed > 0 || row->warmup_failed > 0) {
    std::string line = row->has_failure ? FailureText(job, row->first_failure)
                                        : Formatted("transfers failed at %s", at.c_str());
    // FailureText's line is made for a console; its 7-character prefix and line ends are dropped
    // for the report.
    if (line.compare(0, 7, "Error: ") == 0) line.erase(0, 7);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    c.outcome = JunitOutcome::kError;
    c.message = line;
  } else if (!row->complete) {
    c.outcome = JunitOutcome::kFailure;
    c.message = Formatted("%s at %s after %llu transfers", why.c_str(), at.c_str(),
                          (unsigned long long)(row->transfers + row->failed));
  } else if (row->transfers == 0) {
    c.outcome = JunitOutcome::kFailure;
    c.message = Formatted("no transfer counted at %s", at.c_str());
  } else {
    // A passing step keeps the default outcome and its duration, but no details.
    c.details.clear();
  }
  return c;
}
