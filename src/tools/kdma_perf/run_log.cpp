#include "tools/kdma_perf/run_log.h"

#include <chrono>

#include "report/junit.h"
#include "sys/sys.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

namespace {

// The wall clock to the millisecond, UTC: 2026-12-24T21:41:42.123Z.
std::string TimeNow(void) {
  long long ms = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return JunitTimestamp(ms / 1000) + Formatted(".%03dZ", (int)(ms % 1000));
}

struct Waiting {
  const RunLogOpening* how;
  const std::string* path;
  bool told;
};

// While the log's named pipe has no reader: the user is told once.
bool WhileWaiting(void* context) {
  Waiting* w = (Waiting*)context;
  if (!w->told) {
    w->told = true;
    PrintTo(w->how->human, kPerfLogWaitsForReader, w->path->c_str());
    if (w->how->human) fflush(w->how->human);
  }
  return w->how->stopped(w->how->context);
}

}  // namespace

bool OpenRunLog(RunLog* log, const std::string& path, bool fsync, std::string* cause,
                const RunLogOpening& how) {
  uint32_t error = 0;
  Waiting waiting = {&how, &path, false};
  log->file = SysOpenAppend(path.c_str(), &error, how.stopped ? WhileWaiting : nullptr, &waiting);
  log->fsync = fsync;
  if (!log->file && error != 0)
    *cause = Formatted(kPerfOutputOpenFailed, path.c_str(), (unsigned long)error,
                       ErrorMeaningNote(error).c_str());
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

ReportJson LogLineOf(const char* type, double elapsed, const ReportJson& fields) {
  ReportJson line = ReportJson::object();
  line["type"] = type;
  line["time"] = TimeNow();
  line["elapsed"] = elapsed;
  for (auto field = fields.begin(); field != fields.end(); ++field) line[field.key()] = *field;
  return line;
}
