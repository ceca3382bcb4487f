// Console printers. Print and VerbosePrint write to standard output,
// ErrorPrint to standard error; all take printf formats and return what
// the printf family returns.
#ifndef KDMA_OUTPUT_CONSOLE_H
#define KDMA_OUTPUT_CONSOLE_H

#if defined(__GNUC__)
#define KDMA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KDMA_PRINTF_FORMAT(f, a)
#endif

int Print(const char* format, ...) KDMA_PRINTF_FORMAT(1, 2);

// Prints only when the run is verbose (SetVerbose); otherwise returns 0.
int VerbosePrint(const char* format, ...) KDMA_PRINTF_FORMAT(1, 2);

int ErrorPrint(const char* format, ...) KDMA_PRINTF_FORMAT(1, 2);

// The verbose switch: one setting for the process, as the run driver sets
// it from -v (off until then).
void SetVerbose(bool on);

#endif
