// kdma_perf's printers. The human lines go to the stream the run chose
// (standard output, standard error while an output file is standard
// output, or none with --quiet); error lines go to standard error, after
// whatever was printed before them has been flushed, so that a log of
// both streams reads in the order they were printed.
#ifndef KDMA_PERF_PERF_CONSOLE_H
#define KDMA_PERF_PERF_CONSOLE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report/result_files.h"

#if defined(__GNUC__)
#define KDMA_PERF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KDMA_PERF_FORMAT(f, a)
#endif

// Nothing when `stream` is null.
int PrintTo(FILE* stream, const char* format, ...) KDMA_PERF_FORMAT(2, 3);

// Flushes `human` (may be null) and standard output, then prints on
// standard error.
int PrintError(FILE* human, const char* format, ...) KDMA_PERF_FORMAT(2, 3);

// A bad command line: its cause and the hint to --help on standard
// error; returns the status of a usage error.
int UsageError(const std::string& cause);

struct RunGuard;

// The result documents of a command, each to its path (none when the path
// is empty); a document that cannot be written is said on standard error,
// after `human` is flushed. False when one was not written whole. A named
// pipe without a reader is waited for, saying so on `human` (on standard
// error with --quiet, where `human` is null); an interrupt that `guard`
// sees come meanwhile gives that document up.
bool WriteResults(FILE* human, const std::vector<ResultDocument>& documents,
                  const RunGuard* guard = nullptr);

// " (what it means)" after an error number users meet, "" after another:
// the %s after a line's "error %lu" (sys/error_meanings.h).
std::string ErrorMeaningNote(uint32_t error);

// printf into a string.
std::string Formatted(const char* format, ...) KDMA_PERF_FORMAT(1, 2);

#endif
