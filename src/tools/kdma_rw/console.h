// Console printers. Print and VerbosePrint write the tool's status lines,
// to standard output unless the run keeps that for raw data; ErrorPrint
// writes to standard error. All take printf formats and return what the
// printf family returns.
#ifndef KDMA_OUTPUT_CONSOLE_H
#define KDMA_OUTPUT_CONSOLE_H

#include <cstdio>

#if defined(__GNUC__)
#define KDMA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KDMA_PRINTF_FORMAT(f, a)
#endif

int Print(const char* format, ...) KDMA_PRINTF_FORMAT(1, 2);

// Prints only when the run is verbose (SetVerbose); otherwise returns 0.
int VerbosePrint(const char* format, ...) KDMA_PRINTF_FORMAT(1, 2);

int ErrorPrint(const char* format, ...) KDMA_PRINTF_FORMAT(1, 2);

// Flushes the stream the status lines go to.
void FlushStatus(void);

// The printers' settings, one for the process as small tools keep them;
// the run driver sets them and puts them back (SetVerbose(false),
// SetStatusStream(stdout)) at the end of every run.
void SetVerbose(bool on);
// Where Print and VerbosePrint write: stdout, or stderr while standard
// output carries raw data.
void SetStatusStream(FILE* stream);

#endif
