// kdma_perf's own words for a command line CLI11 refused: its texts name
// its own types (UINT), list extras backwards and say "required" of a
// missing value; ours say which word was wrong and why, as the program's
// other usage errors do.
#ifndef KDMA_PERF_PARSE_CAUSES_H
#define KDMA_PERF_PARSE_CAUSES_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

// The arguments as CLI11 is to parse them: -? and /?, the platforms' ways
// of asking for help, become -h. argv[0] stays first.
std::vector<const char*> WithHelpSpellings(int argc, char** argv);

// The cause of the usage error `error` that parsing `app` ended with.
std::string ParseErrorCause(const CLI::App& app, const CLI::ParseError& error);

#endif
