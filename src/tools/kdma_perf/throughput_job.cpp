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
  if (target.direction == kDirectionRead) {
    target.eop = s.eop;
    target.verify = s.verify;
  } else {
    if (s.verify) PrintError(human, kPerfVerifyIgnored, node.c_str());
    if (s.eop) PrintError(human, kPerfEopIgnored, node.c_str());
  }
  return target;
}

JunitCase JunitCaseOf(const PerfJob& job, const StepRow* row, bool counts) {
  JunitCase c;
  c.name = job.target.node;
  c.class_name = "kdma_perf.run";
  if (!row) return c;
  c.seconds = row->seconds;
  c.failed = row->failed > 0 || row->warmup_failed > 0;
  if (row->has_failure) {
    std::string line = FailureText(job, row->first_failure);
    if (line.compare(0, 7, "Error: ") == 0) line.erase(0, 7);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    c.message = line;
    if (counts)
      c.details = Formatted("transfers %llu, failed %llu, warm-up failed %llu",
                            (unsigned long long)row->transfers, (unsigned long long)row->failed,
                            (unsigned long long)row->warmup_failed);
  }
  return c;
}
