// The options every kdma_perf command takes, declared once with one help
// text each, and the validators and parse step the commands share.
#ifndef KDMA_PERF_COMMON_OPTIONS_H
#define KDMA_PERF_COMMON_OPTIONS_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "tools/kdma_perf/common_settings.h"

// What parsing leaves the command to do.
constexpr int kPerfGoOn = -1;

// --device N, --timeout MS.
void AddDeviceOptions(CLI::App* app, CommonSettings* settings);
// --json FILE, --junit FILE for a command that reports test cases, and
// --quiet.
void AddResultOptions(CLI::App* app, CommonSettings* settings, bool junit);
// --log FILE, --fsync and (`metrics`) --metrics FILE: what a run tells as
// it goes, to files (not standard output).
void AddObserverOptions(CLI::App* app, CommonSettings* settings, bool metrics = true);
// --pattern restart|continue: the loopback pattern --verify expects,
// begun anew with each transfer or run on since the node was opened.
void AddPatternOption(CLI::App* app, bool* continues);
// --fsync without --log: said as a usage error, true.
bool RefuseFsyncAlone(const CommonSettings& settings);

// A command's CLI11 app: its usage names the program and the command, its
// help flag and column are the program's.
void SetUpCommandApp(CLI::App* app);

// Parses argv (argv[0] is the command's name); -? and /? ask for the help
// as -h and --help do. kPerfGoOn when there is a run to make; otherwise
// the status to end with, having printed the help (0) or the usage error
// in our words and the hint to --help (kPerfStatusSetup).
int ParseCommandApp(CLI::App* app, int argc, char** argv);

// The arguments of a command (argv[0] its name) as the program's command
// line, for the reports; an argument with a space or a quote is quoted.
std::string CommandLineText(int argc, char** argv);

// A size in bytes: a number (0x hex too) with an optional unit, k, M, G
// for powers of 1000 and Ki, Mi, Gi for powers of 1024, from 1 to the
// largest transfer. The help says what the validators take: their own
// texts are left out.
CLI::Option* AddSizeOption(CLI::App* app, const char* name, uint64_t* value, const char* what,
                           const char* default_text);
// A number of seconds above 0 and at most kPerfLongestSeconds.
CLI::Validator Seconds(void);
// A transform ahead of a check of seconds: a time with a unit, 500ms, 90s,
// 30m, 24h, 7d (report/units.h), becomes its number of seconds, refused
// unless above 0 and at most kPerfLongestSeconds; any other text is left
// to the check, so a bare number stays seconds as it always was.
CLI::Validator DurationUnits(void);
// The help's words for it.
constexpr char kDurationUnitsHelp[] = "; or with a unit: 500ms, 90s, 30m, 24h, 7d";
// Keeps the text as typed in *typed and leaves it be. A transform runs
// ahead of those added before it, so added after DurationUnits it sees the
// unit still there.
CLI::Validator TypedText(std::string* typed);
// A result file's path: an empty one is refused, since a settings record
// holds "no file" as an empty path and would quietly write none.
CLI::Validator ResultPath(void);
CLI::Validator PowerOfTwo(void);
// A whole number from `lowest` to `highest`, decimal, 0x hex or 0 octal;
// a minus sign, a fraction or a word is refused in our words.
CLI::Validator Between(uint64_t lowest, uint64_t highest);
// A transform: a size with its optional unit (AddSizeOption) becomes its
// bytes, refused in our words unless from 1 to `highest`.
CLI::Validator SizeInBytes(uint64_t highest);

#endif
