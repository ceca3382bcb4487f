// What the fuzz targets share: in-memory capture of the tool's standard
// output and error, a checker that accepts only the tool's own lines, the
// hex-dump line layout, and a scratch folder for the files a run touches.
#ifndef KDMA_FUZZ_FUZZ_SUPPORT_H
#define KDMA_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

enum LineKind {
  // standard error
  kCouldNotOpenFile,
  kAllocationError,
  kOpenError,
  kSeekError,
  kFileWriteError,
  kAlignmentError,
  kFileSizeError,
  kNodePathTooLong,
  kUnknownOption,
  kEnumerationInvalid,
  kHeapAllocFailed,
  kReadFailed,
  kPinFailed,
  kDetailFailed,
  kLengthFailed,
  kVerifyIgnored,
  kEopIgnored,
  kReadOverReported,
  kWriteOverReported,
  kShortWrite,
  kUnderflow,
  kZeroLengthRead,
  kWriteFailed,
  // standard output
  kUsage,
  kTransferred,
  kWritten,
  kBytesFromFile,
  kRoundFail,
  kRoundFailMismatches,
  kSummaryHead,
  kSummaryRounds,
  kSummaryTotal,
  kSummaryEnd,
  kDevicesFound,
  kNoData,
  kEopNote,
  kZeroLengthNote,
  kEopOpen,
  kPinned,
  kVerifyFail,
  kVerifyPass,
  kRoundPass,
  kReceived,
  kProgress,
  kAllocating,
  kBasePath,
  kDeviceNode,
  kPrintingToFile,
  kWritingToDevice,
  kDumpLine,
};

struct DumpLine {
  uint64_t address;
  unsigned count;  // 1 to 16
  uint8_t bytes[16];
};

// One recognised line: its kind and the text of each printf field in order;
// a hex-dump line has its parts in `dump` instead.
struct ToolLine {
  LineKind kind;
  std::vector<std::string> fields;
  DumpLine dump;
};

// Splits `text` into the tool's lines. Every %s field must be one of
// `strings` (the run's arguments and paths), so that arbitrary argument text
// cannot hide a foreign line. Returns false with *why at the first text
// that is no line of the tool for that stream.
bool ParseToolLines(const std::string& text, bool standard_error,
                    const std::vector<std::string>& strings, std::vector<ToolLine>* lines,
                    std::string* why);

// ---- The hex dump -------------------------------------------------------------

// Checks one line (without its newline) against the layout: "0x", at least
// four upper-case address digits and no leading zero beyond four, ":  ",
// n hex bytes "xx " and 16 - n fillers "   ", four spaces, the n text
// characters (the byte when printable, else '.'), 16 - n spaces.
bool ParseDumpLine(const std::string& line, DumpLine* parsed, std::string* why);

// The dump of `count` bytes from `base` as the layout defines it, written
// plainly with snprintf: the reference the fast dump must equal.
std::string ReferenceDump(uint64_t base, const uint8_t* bytes, uint64_t count);

// Dump lines must run on from `base` in steps of 16, all full but the last.
// Returns the bytes they hold; false with *why otherwise.
bool CheckDumpSequence(const std::vector<DumpLine>& lines, uint64_t base, std::string* bytes,
                       std::string* why);

uint64_t FieldNumber(const std::string& field);  // decimal, or hex when it starts 0x

// ---- Files --------------------------------------------------------------------

// A fresh folder for this process's files, removed at exit.
const std::string& ScratchDir(void);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

#endif
