#include "tools/kdma_rw/console.h"

#include <cstdarg>

namespace {
bool verbose = false;
FILE* status_stream = nullptr;  // null: stdout, looked up at each call

FILE* StatusStream(void) { return status_stream ? status_stream : stdout; }
}  // namespace

void SetVerbose(bool on) { verbose = on; }

void SetStatusStream(FILE* stream) { status_stream = stream == stdout ? nullptr : stream; }

void FlushStatus(void) { fflush(StatusStream()); }

int Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(StatusStream(), format, args);
  va_end(args);
  return written;
}

int VerbosePrint(const char* format, ...) {
  if (!verbose) return 0;
  va_list args;
  va_start(args, format);
  int written = vfprintf(StatusStream(), format, args);
  va_end(args);
  return written;
}

int ErrorPrint(const char* format, ...) {
  // What the tool printed before comes before this line also where both
  // streams go to one file or pipe.
  fflush(stdout);
  va_list args;
  va_start(args, format);
  int written = vfprintf(stderr, format, args);
  va_end(args);
  return written;
}
