/*
 * Formats the tool's lines with vfprintf onto the stream the Console picks, or onto standard error
 * for errors, and returns its count, negative on failure.
 */
#include "tools/kdma_rw/console.h"

#include <cstdarg>

#include "sys/error_meanings.h"
#include "tools/kdma_rw/messages.h"

void FlushStatus(const Console& console) { fflush(console.status); }

int Print(const Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(console.status, format, args);
  va_end(args);
  return written;
}

int VerbosePrint(const Console& console, const char* format, ...) {
  if (!console.verbose) return 0;
  va_list args;
  va_start(args, format);
  int written = vfprintf(console.status, format, args);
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
