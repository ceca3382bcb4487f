// The options record and replay share: the ring (--chunk, --buffers), the
// file's --direct, --interval, and those of every command.
#ifndef KDMA_PERF_COMMANDS_STREAM_OPTIONS_H
#define KDMA_PERF_COMMANDS_STREAM_OPTIONS_H

#include <CLI/CLI.hpp>
#include <string>

#include "tools/kdma_perf/commands/stream.h"

// `interval_text` keeps --interval as typed, for the floor's message.
void AddStreamOptions(CLI::App* app, StreamSettings* settings, std::string* interval_text);

// Parses the command line into `settings` (its record flag set already),
// then the checks the parser cannot make; kPerfGoOn or the status to end
// with, the help or the usage error printed.
int ParseStream(CLI::App* app, int argc, char** argv, StreamSettings* settings,
                const std::string& interval_text);

#endif
