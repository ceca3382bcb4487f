// Arbitrary argument vectors (the input's NUL-separated words; the first is
// argv[0]) through ParseCommandLine alone, then through the whole entry
// point on the default simulated card.
//
// ParseCommandLine: returns 0 or 1; on 1 the record holds what the words
// say (node, direction, DATA count and buffer, a power-of-two alignment, at
// least one round); on 0 it has printed the usage text or one error line;
// either way standard error starts with the warning of each word option
// (-length, /verify) the option loop read and of each number not read as
// written (-l 1M, ADDR 0xZZ, DATA -v), and holds nothing else on 1.
// RunMain: exit status 0, 1 or -1; no node handle or device-information set
// left open; the record released; only the tool's own lines on standard
// output and error.
//
// A file named with -f is moved into a scratch folder, so that no run
// writes outside it; runs of more than 300 rounds or 16 MiB of transfers are
// only parsed, so that every input stays fast (the long runs have tests of
// their own), and host buffers above 1 MiB fail as a full machine's would.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_card.h"
#include "core/ascii.h"
#include "core/host_buffer.h"
#include "fuzz_support.h"
#include "tools/kdma_rw/command_line.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/numbers.h"
#include "tools/kdma_rw/run.h"
#include "tools/kdma_rw/run_options.h"
#include "tools/kdma_rw/usage.h"

namespace {

constexpr size_t kMaxWords = 64;
constexpr uint64_t kAllocLimit = 1 << 20;

// Input files a command line may name: "-f in4" reads the scratch folder's
// in4. Each is made again after a run that wrote over it.
const char* const kInputNames[] = {"in0", "in4", "in300"};

std::string InputContents(const std::string& name) {
  size_t size = (size_t)atoi(name.c_str() + 2);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = (char)(i * 7 + 1);
  return bytes;
}

bool IsInputFile(const std::string& path) {
  for (const char* name : kInputNames)
    if (path == ScratchDir() + "/" + name) return true;
  return false;
}

std::vector<std::string> SplitWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] != 0) {
      words.back() += (char)data[i];
    } else if (words.size() == kMaxWords) {
      break;
    } else {
      words.emplace_back();
    }
  }
  return words;
}

struct Parsed {
  int result = 0;
  RunOptions options;  // its pointers are stale: use the copies below
  std::string devnode, file_name;
  std::string data;  // the DATA bytes, when a buffer was made
};

Parsed ParseOnly(std::vector<std::string>& words, Output* output) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  Parsed parsed;
  RunOptions options;
  parsed.result = CaptureOutput(
      [&] { return ParseCommandLine(Console(), (int)words.size(), argv.data(), &options); },
      output);
  parsed.options = options;
  if (options.devnode) parsed.devnode = options.devnode;
  if (options.file_name) parsed.file_name = options.file_name;
  if (options.data) parsed.data.assign((const char*)options.data, options.length);
  ReleaseRunOptions(&options);
  return parsed;
}

std::string Usage(const std::string& program) {
  Output output;
  CaptureOutput(
      [&] {
        PrintUsage(Console(), program.c_str());
        return 0;
      },
      &output);
  return output.out;
}

bool IsOptionWord(const std::string& word) { return word[0] == '-' || word[0] == '/'; }

// What -t (decimal) and -d (decimal, 0x hex, 0 octal) take: a whole number
// read to its end, after white space and a sign.
bool IsWholeNumberFor(char letter, const std::string& value) {
  size_t at = value.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return false;
  if (value[at] == '+' || value[at] == '-') at++;
  std::string digits = "0123456789";
  if (letter == 'd' && value.compare(at, 2, "0x") == 0) {
    digits = "0123456789abcdefABCDEF";
    at += 2;
  } else if (letter == 'd' && value.compare(at, 2, "0X") == 0) {
    digits = "0123456789abcdefABCDEF";
    at += 2;
  } else if (letter == 'd' && value.compare(at, 1, "0") == 0) {
    digits = "01234567";
  }
  return at < value.size() && value.find_first_not_of(digits, at) == std::string::npos;
}

// Whether a number's text is read as written: after white space and a
// sign, digits of the base to the end (automatic base: 0x hex, 0 octal,
// else decimal), and a magnitude the width holds. Told by other means than
// the parser's (the C library's conversions), so that it checks them.
bool ReadsAsWritten(const std::string& value, bool auto_base, uint64_t max) {
  size_t at = value.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return false;
  bool negative = value[at] == '-';
  if (value[at] == '+' || value[at] == '-') at++;
  std::string digits = "0123456789";
  size_t start = at;
  int base = 10;
  if (auto_base && value.compare(at, 2, "0x") == 0 && at + 2 < value.size() &&
      isxdigit((unsigned char)value[at + 2])) {
    digits = "0123456789abcdefABCDEF";
    start = at + 2;
    base = 16;
  } else if (auto_base && value.compare(at, 2, "0X") == 0 && at + 2 < value.size() &&
             isxdigit((unsigned char)value[at + 2])) {
    digits = "0123456789abcdefABCDEF";
    start = at + 2;
    base = 16;
  } else if (auto_base && value.compare(at, 1, "0") == 0) {
    digits = "01234567";
    base = 8;
  }
  if (start >= value.size() || value.find_first_not_of(digits, start) != std::string::npos)
    return false;
  errno = 0;
  unsigned long long magnitude = strtoull(value.c_str() + start, nullptr, base);
  if (errno == ERANGE) return false;
  return magnitude <= max + (negative && !auto_base ? 1 : 0);
}

bool LooksLikeAUnit(const std::string& value) {
  size_t at = value.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos || !isdigit((unsigned char)value[at])) return false;
  size_t end = value.find_first_not_of("0123456789", at);
  if (end != std::string::npos && value[end] == '.')
    end = value.find_first_not_of("0123456789", end + 1);
  if (end == std::string::npos || !strchr("kKmMgGtT", value[end]) || value[end] == '\0')
    return false;
  std::string unit = value.substr(end + 1);
  return unit.empty() || unit == "i" || unit == "B" || unit == "b" || unit == "iB" || unit == "ib";
}

std::string NumberWarning(const std::string& line, const std::string& value) {
  return line + (LooksLikeAUnit(value) ? FormatLine("%s", kMsgPlainNumbers) : "");
}

// The warnings the parser owes `words`, in their order: ADDR's, then each
// option argument's up to where the option loop stops (one longer than two
// characters that the loop reads by a letter it acts on; a value of -a,
// -l, -n or -P that is not read as written), then, on an accepted write,
// each DATA operand's that is not.
std::string ParseWarnings(const std::vector<std::string>& words, bool accepted) {
  std::string warnings;
  if (words.size() < 4 || IsOptionWord(words[1]) || IsOptionWord(words[2]) ||
      (words[2] != "read" && words[2] != "write"))
    return warnings;
  if (!ReadsAsWritten(words[3], true, UINT64_MAX))
    warnings += NumberWarning(FormatLine(kMsgAddressReadAs, words[3].c_str(),
                                         (unsigned long long)ParseUnsigned64(words[3].c_str())),
                              words[3]);
  size_t i = 4;
  for (; i < words.size() && IsOptionWord(words[i]); i++) {
    const std::string& word = words[i];
    if (EqualsIgnoringCase(word.c_str(), "--verify")) continue;
    const char letter = word.size() > 1 ? word[1] : '\0';
    if (letter == '\0' || !strchr("Pabdefnltv", letter)) break;  // help, or an unknown option
    if (word.size() > 2)
      warnings += EqualsIgnoringCase(word.c_str() + 1, "verify")
                      ? FormatLine(kMsgVerifySpelling, word.c_str())
                      : FormatLine(kMsgWordOption, word.c_str(), letter);
    if (strchr("Padfnlt", letter)) {
      if (i + 1 >= words.size()) break;
      i++;
      if ((letter == 't' || letter == 'd') && !IsWholeNumberFor(letter, words[i])) break;
      const char* value = words[i].c_str();
      if ((letter == 'a' || letter == 'l') && !ReadsAsWritten(value, true, UINT32_MAX))
        warnings += NumberWarning(
            FormatLine(kMsgOptionValueReadAs, letter, value, (long long)ParseUnsigned32(value)),
            value);
      if ((letter == 'n' || letter == 'P') && !ReadsAsWritten(value, false, INT32_MAX))
        warnings += NumberWarning(
            FormatLine(kMsgOptionValueReadAs, letter, value, (long long)ParseDecimal32(value)),
            value);
    }
  }
  if (accepted && words[2] == "write")
    for (; i < words.size(); i++)
      if (!ReadsAsWritten(words[i], true, UINT32_MAX))
        warnings += NumberWarning(FormatLine(kMsgDataReadAs, words[i].c_str(),
                                             (unsigned long long)ParseUnsigned32(words[i].c_str())),
                                  words[i]);
  return warnings;
}

void CheckParse(const std::vector<std::string>& words, const Parsed& parsed, const Output& output) {
  const RunOptions& o = parsed.options;
  FUZZ_CHECK(output, parsed.result == 0 || parsed.result == 1, "result %d", parsed.result);
  const std::string warnings = ParseWarnings(words, parsed.result == 1);
  FUZZ_CHECK(output, output.err.compare(0, warnings.size(), warnings) == 0,
             "the warnings are not the first lines on standard error");
  const std::string err = output.err.substr(std::min(warnings.size(), output.err.size()));
  if (parsed.result == 0) {
    // The usage text, after at most one line naming the cause; or the
    // alignment line alone; either after the warnings.
    std::vector<ToolLine> errors;
    std::string why;
    bool cause = ParseToolLines(err, true, words, &errors, &why) && errors.size() == 1 &&
                 (IsLine(errors[0], kMsgUnknownOption) || IsLine(errors[0], kMsgOperandsFirst) ||
                  IsLine(errors[0], kMsgBadDirection) || IsLine(errors[0], kMsgOptionNeedsValue) ||
                  IsLine(errors[0], kMsgNotWholeNumber) || IsLine(errors[0], kMsgReadTakesNoData));
    bool usage = output.out == Usage(words[0]) && (err.empty() || cause);
    bool alignment = output.out.empty() &&
                     err == FormatLine(kMsgAlignmentError, (unsigned long long)o.alignment) &&
                     !IsPowerOfTwo(o.alignment);
    FUZZ_CHECK(output, usage || alignment, "a refused command line without its usage text");
    return;
  }
  FUZZ_CHECK(output, words.size() >= 4, "accepted without its three operands");
  FUZZ_CHECK(output, err.empty(), "an accepted command line printed more than its warnings");
  FUZZ_CHECK(output, parsed.devnode == words[1], "node is not the first operand");
  FUZZ_CHECK(output,
             (o.direction == kDirectionWrite) == (words[2] == "write") &&
                 (words[2] == "write" || words[2] == "read"),
             "direction is not the second operand");
  FUZZ_CHECK(output, o.alignment == 0 || IsPowerOfTwo(o.alignment), "alignment %llu let through",
             (unsigned long long)o.alignment);
  FUZZ_CHECK(output, o.repeat >= 1, "repeat %d", (int)o.repeat);
  if (o.data) {
    // DATA operands are the last `length` words, a low byte each.
    FUZZ_CHECK(output, o.direction == kDirectionWrite, "a DATA buffer on a read");
    FUZZ_CHECK(output, o.length >= 1 && o.length <= words.size() - 4, "DATA count %u", o.length);
    for (uint32_t i = 0; i < o.length; i++) {
      const std::string& word = words[words.size() - o.length + i];
      FUZZ_CHECK(output, (uint8_t)parsed.data[i] == (ParseUnsigned32(word.c_str()) & 0xFF),
                 "DATA byte %u is not its operand's low byte", i);
    }
  }
  std::vector<ToolLine> lines;
  std::string why;
  FUZZ_CHECK(output,
             output.out.empty() || (ParseToolLines(output.out, false, {}, &lines, &why) &&
                                    lines.size() == 1 && IsLine(lines[0], kMsgAllocating)),
             "an accepted command line printed more than the allocation line");
}

// Moves a file named with -f into the scratch folder: every word after the
// operands that equals the name is replaced (the parse is then repeated, so
// whatever else the replacement changed is what the run sees).
bool KeepFilesInScratch(std::vector<std::string>& words, Parsed* parsed, Output* output) {
  if (parsed->file_name.empty()) return true;
  std::string name = parsed->file_name;
  for (char& c : name)
    if (c == '/') c = '_';
  if (name == "." || name == "..") name = "dot";
  const std::string moved = ScratchDir() + "/" + name;
  const std::string original = parsed->file_name;
  for (size_t i = 4; i < words.size(); i++)
    if (words[i] == original) words[i] = moved;
  *parsed = ParseOnly(words, output);
  return parsed->file_name.empty() ||
         (parsed->file_name.compare(0, ScratchDir().size() + 1, ScratchDir() + "/") == 0 &&
          parsed->file_name.find('/', ScratchDir().size() + 1) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : kInputNames) WriteBytes(ScratchDir() + "/" + name, InputContents(name));
  return 0;
}

// An alignment that is a power of two above the host buffers' 1 MiB has
// the sanitizer's allocator map and mark all of it for a buffer of a few
// bytes (2 GiB: 1 GB resident, where the program alone takes 4 MB): the
// value after an -a word is taken down to 1 MiB; the largest have tests of
// their own (ExtremeValues).
void BoundAlignments(std::vector<std::string>& words) {
  for (size_t i = 4; i + 1 < words.size(); i++) {
    if (!IsOptionWord(words[i]) || words[i].size() < 2 || words[i][1] != 'a') continue;
    uint32_t alignment = ParseUnsigned32(words[i + 1].c_str());
    if (IsPowerOfTwo(alignment) && alignment > kAllocLimit) words[i + 1] = "1048576";
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = SplitWords(data, size);
  BoundAlignments(words);
  if (getenv("KDMA_FUZZ_SHOW")) {
    std::string line;
    for (const std::string& word : words) line += "'" + word + "' ";
    ShowLine(line);
  }
  Output output;
  Parsed parsed = ParseOnly(words, &output);
  CheckParse(words, parsed, output);
  if (!KeepFilesInScratch(words, &parsed, &output)) return 0;

  const RunOptions& o = parsed.options;
  uint64_t per_round = o.length > 4 ? o.length : 4;
  if (o.repeat > 300 || (uint64_t)o.repeat * per_round > (16u << 20)) return 0;

  cpu_set_t affinity;
  sched_getaffinity(0, sizeof affinity, &affinity);

  sim::CardConfig card;
  card.alloc_limit = kAllocLimit;
  std::string error;
  sim::Configure(card, &error);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int status =
      CaptureOutput([&] { return RunMain((int)words.size(), argv.data(), SimBackend()); }, &output);
  if (o.cpu >= 0) sched_setaffinity(0, sizeof affinity, &affinity);

  FUZZ_CHECK(output, status == 0 || status == 1 || status == -1, "exit status %d", status);
  FUZZ_CHECK(output, sim::OpenHandles() == 0, "%d node handles left open", sim::OpenHandles());
  FUZZ_CHECK(output, sim::OpenDeviceInfoSets() == 0, "device-information set left");
  // The run's own strings and buffer are released by RunMain; a leak of
  // them is LeakSanitizer's finding.

  std::vector<std::string> strings = words;
  strings.push_back(sim::InterfacePath(0));
  if (words.size() > 1) strings.push_back(sim::InterfacePath(0) + "\\" + words[1]);
  std::vector<ToolLine> lines;
  std::string why;
  // Raw received bytes have standard output to themselves: the tool's lines
  // of both streams are on standard error then.
  const bool raw_on_console = o.binary && o.direction == kDirectionRead && parsed.file_name.empty();
  FUZZ_CHECK(output,
             raw_on_console ? ParseRawRunErrorLines(output.err, strings, &lines, &why)
                            : ParseToolLines(output.err, true, strings, &lines, &why),
             "%s", why.c_str());
  if (!raw_on_console) {
    lines.clear();
    FUZZ_CHECK(output, ParseToolLines(output.out, false, strings, &lines, &why), "%s", why.c_str());
  }

  if (!parsed.file_name.empty()) {
    if (IsInputFile(parsed.file_name)) {
      WriteBytes(parsed.file_name, InputContents(parsed.file_name.substr(ScratchDir().size() + 1)));
    } else {
      if (o.direction == kDirectionRead && !o.binary) {
        // A dump in a file holds dump lines and nothing else.
        lines.clear();
        std::string dump = ReadBytes(parsed.file_name);
        FUZZ_CHECK(output, ParseToolLines(dump, false, {}, &lines, &why), "dump file: %s",
                   why.c_str());
        for (const ToolLine& line : lines)
          FUZZ_CHECK(output, IsDumpLine(line), "a dump file line that is not a dump line");
      }
      unlink(parsed.file_name.c_str());
    }
  }
  return 0;
}
