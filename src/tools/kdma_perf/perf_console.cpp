#include "tools/kdma_perf/perf_console.h"

#include <cstdarg>

#include "core/watchdog.h"
#include "sys/error_meanings.h"
#include "sys/sys.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

int PrintTo(FILE* stream, const char* format, ...) {
  if (!stream) return 0;
  va_list args;
  va_start(args, format);
  int written = vfprintf(stream, format, args);
  va_end(args);
  return written;
}

int PrintError(FILE* human, const char* format, ...) {
  if (human) fflush(human);
  fflush(stdout);
  va_list args;
  va_start(args, format);
  int written = vfprintf(stderr, format, args);
  va_end(args);
  return written;
}

std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char text[512];
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string result;
  if (length >= 0 && (size_t)length < sizeof text) {
    result.assign(text, (size_t)length);
  } else if (length > 0) {
    result.resize((size_t)length + 1);
    vsnprintf(&result[0], result.size(), format, again);
    result.resize((size_t)length);
  }
  va_end(again);
  return result;
}

std::string ErrorMeaningNote(uint32_t error) {
  const char* meaning = CommonErrorMeaning(error);
  return meaning ? std::string(" (") + meaning + ")" : std::string();
}

int UsageError(const std::string& cause) {
  PrintError(nullptr, kPerfUsageError, cause.c_str());
  return kPerfStatusSetup;
}

namespace {

struct DocumentWait {
  FILE* human;
  const RunGuard* guard;
  std::string told;  // the pipe last said to wait
  bool interrupted_before = false;
};

// While a document's named pipe has no reader: the user is told once a
// pipe, and the first interrupt of the wait gives it up. One that came
// before the wait was the run's own: a second ends the process, as always.
bool WhileDocumentWaits(void* context, const std::string& path) {
  DocumentWait* w = (DocumentWait*)context;
  if (w->told != path) {
    w->told = path;
    w->interrupted_before = w->guard && w->guard->interrupted.load();
    if (w->human) {
      PrintTo(w->human, kPerfDocumentWaitsForReader, path.c_str());
      fflush(w->human);
    } else {
      PrintError(nullptr, kPerfDocumentWaitsHint, path.c_str());
    }
  }
  return w->guard && !w->interrupted_before && w->guard->interrupted.load();
}

}  // namespace

bool WriteResults(FILE* human, const std::vector<ResultDocument>& documents,
                  const RunGuard* guard) {
  // A document on standard output is byte for byte the file it would be:
  // where the runtime's standard output is a text stream (Windows), each
  // LF would leave as CR LF, so the documents go out in binary mode, and
  // the stream returns to its mode for what follows.
  bool to_standard_output = false;
  for (const ResultDocument& document : documents)
    if (NamesStandardOutput(document.path)) to_standard_output = true;
  int mode = -1;
  if (to_standard_output) {
    fflush(stdout);
    mode = SysBinaryStdout();
  }
  std::vector<std::string> failed;
  DocumentWait wait = {human, guard, std::string()};
  ResultWait waiting;
  waiting.waiting = WhileDocumentWaits;
  waiting.context = &wait;
  bool written = WriteResultDocuments(documents, &failed, waiting);
  if (to_standard_output) SysRestoreStdout(mode);
  if (written) return true;
  // Standard output is said once, at the end, whatever failed to reach it.
  for (const std::string& path : failed)
    if (!NamesStandardOutput(path)) PrintError(human, kPerfOutputWriteFailed, path.c_str());
  return false;
}
