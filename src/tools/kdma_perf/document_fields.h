// What every kdma_perf command's JSON document says of its run, in the
// same words whichever command wrote it: the program, the command, when
// and where it ran, its command line, the simulated card's options and the
// device; then the command's own fields, and last the run's status. A JSON
// Lines log takes the same fields for its start.
#ifndef KDMA_PERF_DOCUMENT_FIELDS_H
#define KDMA_PERF_DOCUMENT_FIELDS_H

#include <string>
#include <vector>

#include "core/backend.h"
#include "report/json.h"
#include "tools/kdma_perf/common_settings.h"

struct CommandRun;

// The facts of the run the fields are made of.
struct DocumentRun {
  const char* command = "";                  // "sweep", "memtest", ...
  const Backend* backend = nullptr;          // the card's options, on the simulated card
  const CommonSettings* settings = nullptr;  // the command line
  long long started_time = 0;                // the wall clock at the start, seconds since 1970
  std::string device;                        // the interface path; empty: none found
};

// tool, version, command, device (null when none was found), started
// (UTC, ISO 8601), host (null when the system has no name for it),
// command_line (the words, "kdma_perf" and the command first) and card
// (the simulated card's options as given, a list; null on a real card).
ReportJson DocumentFields(const DocumentRun& run);

// The document: the shared fields, the command's own (`body`, in its
// order), then status, indented and ending in a line end. Every string is
// written as UTF-8, a byte that is not replaced (U+FFFD): paths and names
// come from the command line and the system, in any encoding.
std::string DocumentText(const DocumentRun& run, const ReportJson& body, int status);

// The facts of a run in the command skeleton.
DocumentRun DocumentRunOf(const CommandRun& run, const char* command);

// settings.device: the index asked for with --device, null for the last.
ReportJson DeviceIndexJson(const CommonSettings& settings);

// The words of a command's command line (argv[0] is the command's name),
// "kdma_perf" first: what command_line lists.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// "2026-12-24T21:40:05Z".
std::string UtcTimestamp(long long seconds_since_1970);

#endif
