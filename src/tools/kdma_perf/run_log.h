// The log of a run (--log FILE): JSON Lines, an object a line, appended as
// each thing happens. A line is written whole in one system call, so that
// a run ended at any moment, kill -9 too, leaves every line before it
// whole; --fsync makes each one durable before the run goes on.
#ifndef KDMA_PERF_RUN_LOG_H
#define KDMA_PERF_RUN_LOG_H

#include <cstdio>
#include <string>

#include "report/json.h"

struct SysAppendFile;

struct RunLog {
  SysAppendFile* file = nullptr;  // null: no log
  bool fsync = false;
  bool failed = false;  // a line could not be written: the rest are not tried
};

// What opens a run's log: where the user is told of a wait, and what ends it.
struct RunLogOpening {
  FILE* human = nullptr;  // null: nobody is told
  // Asked every 20 ms while a named pipe waits for its reader; true gives
  // up. Null: the wait is the system's own.
  bool (*stopped)(void* context) = nullptr;
  void* context = nullptr;
};

// Opens `path` for appending; false with the cause (no "Error: ", no line
// end). A named pipe waits for its reader, saying so once on `how.human`;
// when `how.stopped` ends the wait: false, with no cause.
bool OpenRunLog(RunLog* log, const std::string& path, bool fsync, std::string* cause,
                const RunLogOpening& how = RunLogOpening());
// `object` as one line of the log.
void WriteLogLine(RunLog* log, const ReportJson& object);
void CloseRunLog(RunLog* log);

// A line's object: {"type": type, "time": now (UTC, to the millisecond),
// "elapsed": seconds since the run started, then `fields`' own}.
ReportJson LogLineOf(const char* type, double elapsed, const ReportJson& fields);

#endif
