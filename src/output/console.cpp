/*
 * Passes each printer's arguments on to vfprintf, with one flag for the process deciding whether
 * VerbosePrint writes.
 */
#include "output/console.h"

#include <cstdarg>
#include <cstdio>

namespace {
bool verbose = false;
}

void SetVerbose(bool on) { verbose = on; }

int Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(stdout, format, args);
  va_end(args);
  return written;
}

int VerbosePrint(const char* format, ...) {
  // Returning before va_start means that a quiet run formats nothing.
  if (!verbose) return 0;
  va_list args;
  va_start(args, format);
  int written = vfprintf(stdout, format, args);
  va_end(args);
  return written;
}

int ErrorPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(stderr, format, args);
  va_end(args);
  return written;
}
