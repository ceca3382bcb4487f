// Console printers. Print and VerbosePrint write the tool's status lines,
// to standard output unless the run keeps that for raw data; ErrorPrint
// writes to standard error. All take printf formats and return what the
// printf family returns.
#ifndef KDMA_OUTPUT_CONSOLE_H
#define KDMA_OUTPUT_CONSOLE_H

#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#define KDMA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KDMA_PRINTF_FORMAT(f, a)
#endif

// Where one run's lines go and how many: made by the run driver from the
// command line and handed to everything that prints.
struct Console {
  FILE* status = stdout;  // Print and VerbosePrint; stderr while stdout carries raw data
  bool verbose = false;   // -v: VerbosePrint prints
};

// A line reaches its file or pipe as it is printed, so that a run killed
// outright leaves every status line it printed (a format that does not end
// a line waits for the piece that does).
int Print(const Console& console, const char* format, ...) KDMA_PRINTF_FORMAT(2, 3);

// Prints only when the console is verbose; otherwise returns 0.
int VerbosePrint(const Console& console, const char* format, ...) KDMA_PRINTF_FORMAT(2, 3);

// On standard error, after what was printed on standard output, so that
// both streams joined in one file or pipe read in the order of printing.
int ErrorPrint(const Console& console, const char* format, ...) KDMA_PRINTF_FORMAT(2, 3);

// After a line that carries an error number: what the number means, on
// standard error, for the numbers users meet; nothing for another.
void PrintErrorMeaning(const Console& console, uint32_t error);

// Flushes the stream the status lines go to.
void FlushStatus(const Console& console);

// The status lines go to standard output and it can no longer be written
// (a reader that went away, a full disk): nobody reads them any more.
bool StatusLinesLost(const Console& console);

#endif
