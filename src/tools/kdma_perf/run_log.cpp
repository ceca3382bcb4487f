#include "tools/kdma_perf/run_log.h"

#include "sys/sys.h"
#include "tools/kdma_perf/perf_console.h"

bool OpenRunLog(RunLog* log, const std::string& path, bool fsync, std::string* cause) {
  uint32_t error = 0;
  log->file = SysOpenAppend(path.c_str(), &error);
  log->fsync = fsync;
  if (!log->file)
    *cause =
        Formatted("cannot open %s to append to it (error %lu)", path.c_str(), (unsigned long)error);
  return log->file != nullptr;
}

void WriteLogLine(RunLog* log, const ReportJson& object) {
  if (!log->file || log->failed) return;
  // Without indenting, a line end in a text is escaped: the object is one
  // line, its end the only line end.
  std::string line = object.dump(-1, ' ', false, ReportJson::error_handler_t::replace) + "\n";
  if (!SysAppend(log->file, line.data(), line.size())) log->failed = true;
  if (log->fsync && !log->failed && !SysSyncFile(log->file)) log->failed = true;
}

void CloseRunLog(RunLog* log) {
  SysCloseAppend(log->file);
  log->file = nullptr;
}
