// The settings every kdma_perf command has, whichever it is.
#ifndef KDMA_PERF_COMMON_SETTINGS_H
#define KDMA_PERF_COMMON_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

// What every command's settings hold: the device, the requests' time
// limit and the results. A command's settings record starts with it.
struct CommonSettings {
  int64_t device = -1;     // of those found, from 0; -1: the last
  int32_t timeout_ms = 0;  // 0: no limit
  // Result files; "-" is standard output, empty none. csv and plot are
  // the throughput commands', interval_csv run's.
  std::string json;
  std::string junit;
  std::string csv;
  std::string plot;
  std::string interval_csv;
  bool quiet = false;
  // What the run tells as it goes: a JSON Lines log appended to (--log),
  // each line synced (--fsync), and a Prometheus textfile (--metrics).
  std::string log;
  bool fsync = false;
  std::string metrics;
  // The arguments as given, for the reports: "kdma_perf sweep c2h_0 ...".
  std::string command_line;
  // The same as words, "kdma_perf" first, for the JSON documents.
  std::vector<std::string> command_words;
};

#endif
