// Pieces of the tool's console text for end-to-end transcripts, written out
// from the documented formats (not from the tool's own code), and programs
// run with standard output and error merged into one pipe, where the order
// of the two streams shows when standard output was flushed.
#ifndef KDMA_TESTS_SUPPORT_TRANSCRIPT_H
#define KDMA_TESTS_SUPPORT_TRANSCRIPT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/tool_run.h"
#include "testkit/reference.h"

const std::string kDevicesFound = "Devices found: 1\n";
const std::string kEopOpen = "Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)\n";
const std::string kSummaryEnd = "========================\n\n";

// The composed path of a node of the default card, as messages show it.
inline std::string NodePath(const std::string& node) { return DevicePath() + "\\" + node; }

inline std::string PageSize() { return std::to_string(sysconf(_SC_PAGESIZE)); }

// The verbose allocation line of a buffer of `size` bytes, page-aligned.
inline std::string AllocationLine(uint64_t size) {
  return "Allocating host-side buffer of size " + std::to_string(size) + ", aligned to " +
         PageSize() + " bytes\n";
}

// The lines -v adds after the device count for a run on `node`.
inline std::string VerboseOpen(const std::string& node) {
  return "Device base path: " + DevicePath() + "\nDevice node: " + node + "\n";
}

inline std::string Received(uint32_t got, uint32_t total, uint32_t left) {
  char line[128];
  snprintf(line, sizeof line,
           "[KDMA] 0x%08x bytes received, total 0x%08x bytes received, still 0x%08x bytes "
           "left.\n",
           got, total, left);
  return line;
}

// The single-round elapsed-time line ("%f": six decimals).
inline std::string Transferred(uint64_t bytes, double seconds) {
  char line[96];
  snprintf(line, sizeof line, "%llu bytes transferred in %fs\n", (unsigned long long)bytes,
           seconds);
  return line;
}

// At --rate 1 (1 MB/s) every byte takes one simulated microsecond.
inline double AtOneMBps(uint64_t bytes) { return (double)bytes / 1e6; }

// kdma_sim with `card_options`, then the tool's `args`, its standard error
// joined to its standard output (a pipe, so fully buffered): stderr text
// lands in the merged stream at once, stdout text only when flushed.
inline ToolRun RunMerged(const std::vector<std::string>& card_options,
                         const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" 2>&1", KdmaSimPath()};
  words.insert(words.end(), card_options.begin(), card_options.end());
  words.push_back("--");
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", words);
}

#endif
