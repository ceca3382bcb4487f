#include "tools/kdma_rw/console.h"

#include <cstdarg>
#include <cstring>

#include "sys/error_meanings.h"
#include "tools/kdma_rw/messages.h"

namespace {

bool EndsLine(const char* format) {
  size_t length = strlen(format);
  return length > 0 && format[length - 1] == '\n';
}

int PrintLine(const Console& console, const char* format, va_list args) KDMA_PRINTF_FORMAT(2, 0);

int PrintLine(const Console& console, const char* format, va_list args) {
  int written = vfprintf(console.status, format, args);
  if (EndsLine(format)) fflush(console.status);
  return written;
}

}  // namespace

void FlushStatus(const Console& console) { fflush(console.status); }

bool StatusLinesLost(const Console& console) {
  return console.status == stdout && ferror(stdout) != 0;
}

int Print(const Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = PrintLine(console, format, args);
  va_end(args);
  return written;
}

int VerbosePrint(const Console& console, const char* format, ...) {
  if (!console.verbose) return 0;
  va_list args;
  va_start(args, format);
  int written = PrintLine(console, format, args);
  va_end(args);
  return written;
}

int ErrorPrint(const Console&, const char* format, ...) {
  // This flushes stdout rather than console.status: when status lines go to stderr, stdout may
  // still hold buffered raw data.
  fflush(stdout);
  va_list args;
  va_start(args, format);
  int written = vfprintf(stderr, format, args);
  va_end(args);
  return written;
}

void PrintErrorMeaning(const Console& console, uint32_t error) {
  const char* meaning = CommonErrorMeaning(error);
  // The cast matches the format's %lu, since uint32_t may be narrower.
  if (meaning) ErrorPrint(console, kMsgErrorMeaning, (unsigned long)error, meaning);
}
