// What the fuzz targets share: in-memory capture of the tool's standard
// output and error, a checker that accepts only the tool's own lines, and
// the hex-dump line layout. The reference dump and the scratch folder for
// the files a run touches are the testkit's.
#ifndef KDMA_FUZZ_FUZZ_SUPPORT_H
#define KDMA_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testkit/files.h"
#include "testkit/reference.h"

// Standard output and error of one call, as the tool wrote them.
struct Output {
  std::string out;
  std::string err;
};

// Runs `body` with stdout and stderr pointing at memory streams (the
// descriptors stay untouched, so sanitizer reports still reach the
// terminal); returns body's value.
int CaptureOutput(const std::function<int()>& body, Output* output);

// Prints the message, the captured output of the current input and aborts,
// so that libFuzzer records the input as a finding.
[[noreturn]] void Fail(const Output& output, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A line on the process's real standard error, even during a capture.
void ShowLine(const std::string& line);

#define FUZZ_CHECK(output, condition, ...)                                        \
  do {                                                                            \
    if (!(condition)) Fail(output, "check failed: " #condition ": " __VA_ARGS__); \
  } while (0)

// ---- The tool's lines -------------------------------------------------------

struct DumpLine {
  uint64_t address;
  unsigned count;  // 1 to 16
  uint8_t bytes[16];
};

// One recognised line: the tool's format it was printed with and the text
// of each printf field in order. The format is the message's kMsg...
// constant (output/messages.h) or the usage line's kUsageLines entry; a
// FAIL round line, printed in pieces, has kMsgRoundFailStart, or
// kMsgRoundFailMismatches when it carries the mismatch figures (its fields
// are those of all its pieces). A hex-dump line has no format: its parts
// are in `dump`.
struct ToolLine {
  const char* format;
  std::vector<std::string> fields;
  DumpLine dump;
};

inline bool IsDumpLine(const ToolLine& line) { return line.format == nullptr; }

// Whether `line` was printed with `format` (a kMsg... constant or a usage
// line). Told by the text: every file that includes output/messages.h has
// its own copy of the constants, so their addresses differ between files.
bool IsLine(const ToolLine& line, const char* format);

// Splits `text` into the tool's lines, as the message table and the usage
// lines give them for that stream. Every %s field must be one of
// `strings` (the run's arguments and paths) or the meaning of an error
// number (sys/error_meanings.h), so that arbitrary argument text cannot
// hide a foreign line. Returns false with *why at the first text
// that is no line of the tool for that stream.
bool ParseToolLines(const std::string& text, bool standard_error,
                    const std::vector<std::string>& strings, std::vector<ToolLine>* lines,
                    std::string* why);

// The same for the standard error of a run whose received bytes go raw to
// standard output: the lines of both streams, in their order, and no dump.
bool ParseRawRunErrorLines(const std::string& text, const std::vector<std::string>& strings,
                           std::vector<ToolLine>* lines, std::string* why);

// ---- The hex dump -------------------------------------------------------------

// Checks one line (without its newline) against the layout: "0x", at least
// four upper-case address digits and no leading zero beyond four, ":  ",
// n hex bytes "xx " and 16 - n fillers "   ", four spaces, the n text
// characters (the byte when printable, else '.'), 16 - n spaces.
bool ParseDumpLine(const std::string& line, DumpLine* parsed, std::string* why);

// Dump lines must run on from `base` in steps of 16, all full but the last.
// Returns the bytes they hold; false with *why otherwise.
bool CheckDumpSequence(const std::vector<DumpLine>& lines, uint64_t base, std::string* bytes,
                       std::string* why);

uint64_t FieldNumber(const std::string& field);  // decimal, or hex when it starts 0x

// A line as the tool prints it with `format`, for comparing whole texts.
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
