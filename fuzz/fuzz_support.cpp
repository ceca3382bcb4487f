#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The process's own streams, taken before any capture replaces them.
FILE* const real_stderr = stderr;

struct Template {
  LineKind kind;
  const char* format;
};

// Every line the tool writes, by stream, as its printf formats stand in the
// tool (a FAIL round line is printed in pieces; both of its forms are here).
const Template kErrorLines[] = {
    {kCouldNotOpenFile, "Could not open file <%s>\n"},
    {kAllocationError, "Error allocating %u bytes of memory, error code: %lu\n"},
    {kOpenError, "Error opening device, win32 error code: %lu\n"},
    {kSeekError, "Error setting file pointer, win32 error code: %lu\n"},
    {kFileWriteError, "Error writing file <%s>\n"},
    {kAlignmentError, "Error: alignment %llu is not a power of two\n"},
    {kFileSizeError, "Error: could not determine the size of file <%s>; give the length with -l\n"},
    {kNodePathTooLong, "Error: path of device node %s is longer than %u characters\n"},
    {kUnknownOption, "Error: unknown option: %c\n\n"},
    {kEnumerationInvalid, "GetDevices INVALID_HANDLE_VALUE\n"},
    {kHeapAllocFailed, "HeapAlloc failed\n"},
    {kReadFailed, "ReadFile from device %s failed with Win32 error code: %lu\n"},
    {kPinFailed, "SetProcessAffinityMask(%d) failed: GLE=%lu\n"},
    {kDetailFailed, "SetupDiGetDeviceInterfaceDetail - get detail failed\n"},
    {kLengthFailed, "SetupDiGetDeviceInterfaceDetail - get length failed\n"},
    {kVerifyIgnored, "Warning: --verify is only meaningful for C2H DMA reads, ignoring.\n"},
    {kEopIgnored, "Warning: -e (eop_flush) is only meaningful for C2H, ignoring.\n"},
    {kReadOverReported,
     "Warning: ReadFile from device %s reported %lu bytes for a request of %u\n"},
    {kWriteOverReported, "Warning: WriteFile to device %s reported %lu bytes written of %u\n"},
    {kShortWrite, "Warning: short write %lu of %u bytes\n"},
    {kUnderflow, "Warning: underflow -- received %u of %u bytes.\n"},
    {kZeroLengthRead, "Warning: zero-length read from %s\n"},
    {kWriteFailed, "WriteFile to device %s failed with Win32 error code: %lu\n"},
};

// clang-format off
const Template kOutputLines[] = {
    {kReceived, "[KDMA] 0x%08x bytes received, total 0x%08x bytes received, still 0x%08x bytes left.\n"},
    {kRoundPass, "[%d/%d] PASS (%u bytes)\n"},
    {kRoundFail, "[%d/%d] FAIL (%u bytes)\n"},
    {kRoundFailMismatches, "[%d/%d] FAIL (%u bytes, %lld pattern mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x)\n"},
    {kProgress, "progress: round %d/%d, total %llu bytes, elapsed %.1fs, %.1f MB/s (last %.1fs: %.1f MB/s)\n"},
    {kTransferred, "%llu bytes transferred in %fs\n"},
    {kWritten, "%lu bytes written\n"},
    {kBytesFromFile, "%u bytes read from file %s\n"},
    {kSummaryHead, "===== Loop Summary =====\n"},
    {kSummaryRounds, "Rounds : %d ok / %d failed\n"},
    {kSummaryTotal, "Total  : %llu bytes in %.3f s (%.1f MB/s)\n"},
    {kSummaryEnd, "========================\n\n"},
    {kDevicesFound, "Devices found: %u\n"},
    {kNoData, "Error! No valid data given!\n"},
    {kEopNote, "NOTE: EOP flush -- received %u of %u bytes (underflow OK).\n"},
    {kZeroLengthNote, "NOTE: zero-length read, EOP terminated transfer.\n"},
    {kEopOpen, "Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)\n"},
    {kPinned, "Pinned to CPU %d\n"},
    {kVerifyFail, "VERIFY: FAIL (%llu mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x)\n"},
    {kVerifyPass, "VERIFY: PASS (%u bytes checked)\n"},
    {kAllocating, "Allocating host-side buffer of size %llu, aligned to %llu bytes\n"},
    {kBasePath, "Device base path: %s\n"},
    {kDeviceNode, "Device node: %s\n"},
    {kPrintingToFile, "printing bytes to file\n"},
    {kWritingToDevice, "writing to device...\n"},
    {kUsage, "%s usage:\n\n"},
    {kUsage, "%s <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]\n"},
    {kUsage, "- DEVNODE : One of: control | user | h2c_* | c2h_*, \n"},
    {kUsage, "            where the * is a numeric wildcard (0-3 for h2c and c2h).\n"},
    {kUsage, "- ADDR :    The target offset address of the read/write operation. \n"},
    {kUsage, "            Can be in hex or decimal.\n"},
    {kUsage, "- OPTIONS : \n"},
    {kUsage, "            -a set alignment requirement for host-side buffer (default: PAGE_SIZE)\n"},
    {kUsage, "            -b open file as binary\n"},
    {kUsage, "            -e C2H: open with FILE_ATTRIBUTE_ARCHIVE for EOP flush (streaming),\n"},
    {kUsage, "               each read returns on first EOP boundary\n"},
    {kUsage, "            --verify C2H read: verify data matches 0x00..0xFF loopback\n"},
    {kUsage, "                     pattern (data[i] == i %% 256); exits 1 on mismatch\n"},
    {kUsage, "            -n repeat the transfer N times (default 1); prints\n"},
    {kUsage, "               per-round PASS/FAIL and a loop summary\n"},
    {kUsage, "            -f use contents of file as input or write output into file.\n"},
    {kUsage, "            -l length of data to read/write (default: 4 bytes or whole file if '-f' flag is used)\n"},
    {kUsage, "            -P pin this process to a specific CPU core (e.g. -P 2); in MSI\n"},
    {kUsage, "               interrupt mode keeps the busy DMA loop off the ISR core\n"},
    {kUsage, "            -v more verbose output\n"},
    {kUsage, "- DATA :    Space separated bytes (big endian) in decimal or hex, \n"},
    {kUsage, "            e.g.: 17 34 51 68\n"},
    {kUsage, "            or:   0x11 0x22 0x33 0x44\n"},
};
// clang-format on

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

// Consumes a run of characters of one class, at least one.
bool TakeRun(const std::string& text, size_t* pos, bool (*in_class)(char)) {
  size_t start = *pos;
  while (*pos < text.size() && in_class(text[*pos])) ++*pos;
  return *pos > start;
}

bool TakeWord(const std::string& text, size_t* pos, const char* word) {
  size_t n = strlen(word);
  if (text.compare(*pos, n, word) != 0) return false;
  *pos += n;
  return true;
}

// What printf's %f family prints: digits with an optional fraction, or
// inf and nan (a rate over an elapsed time of zero), either with a sign.
bool TakeFloat(const std::string& text, size_t* pos) {
  if (*pos < text.size() && text[*pos] == '-') ++*pos;
  if (TakeWord(text, pos, "inf") || TakeWord(text, pos, "nan")) return true;
  if (!TakeRun(text, pos, IsDigit)) return false;
  if (*pos < text.size() && text[*pos] == '.') {
    ++*pos;
    return TakeRun(text, pos, IsDigit);
  }
  return true;
}

// Matches the printf format `f` at text[pos]; numbers take what their
// conversion can print, %c one byte, %s one of `strings` (trying each, so a
// string that is a prefix of another cannot spoil the match).
bool Match(const char* f, const std::string& text, size_t pos,
           const std::vector<std::string>& strings, std::vector<std::string>* fields, size_t* end) {
  while (*f) {
    if (*f != '%' || f[1] == '%') {
      if (pos >= text.size() || text[pos] != *f) return false;
      pos++;
      f += *f == '%' ? 2 : 1;
      continue;
    }
    f++;
    while (*f && strchr("0123456789.lz", *f)) f++;
    char conversion = *f++;
    size_t start = pos;
    bool ok = true;
    switch (conversion) {
      case 'd':
        if (pos < text.size() && text[pos] == '-') pos++;
        ok = TakeRun(text, &pos, IsDigit);
        break;
      case 'u':
        ok = TakeRun(text, &pos, IsDigit);
        break;
      case 'x':
        ok = TakeRun(text, &pos, IsLowerHex);
        break;
      case 'f':
        ok = TakeFloat(text, &pos);
        break;
      case 'c':
        ok = pos < text.size();
        pos++;
        break;
      case 's':
        for (const std::string& candidate : strings) {
          if (text.compare(pos, candidate.size(), candidate) != 0) continue;
          fields->push_back(candidate);
          if (Match(f, text, pos + candidate.size(), strings, fields, end)) return true;
          fields->pop_back();
        }
        return false;
      default:
        return false;
    }
    if (!ok) return false;
    // Hex fields keep their base: FieldNumber reads them back.
    fields->push_back((conversion == 'x' ? "0x" : "") + text.substr(start, pos - start));
  }
  *end = pos;
  return true;
}

bool Why(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

std::string Excerpt(const std::string& text, size_t pos) {
  std::string shown;
  for (size_t i = pos; i < text.size() && i < pos + 120; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c >= 0x20 && c < 0x7F) {
      shown += (char)c;
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return shown;
}

void PrintCaptured(const char* title, const std::string& text) {
  fprintf(real_stderr, "---- %s (%zu bytes) ----\n", title, text.size());
  size_t shown = text.size() < 8000 ? text.size() : 8000;
  fwrite(text.data(), 1, shown, real_stderr);
  if (shown < text.size()) fprintf(real_stderr, "\n[... %zu more bytes]", text.size() - shown);
  fprintf(real_stderr, "\n");
}

}  // namespace

int CaptureOutput(const std::function<int()>& body, Output* output) {
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_text, &out_size);
  FILE* err = open_memstream(&err_text, &err_size);
  if (!out || !err) abort();
  FILE* saved_out = stdout;
  FILE* saved_err = stderr;
  fflush(saved_out);
  stdout = out;
  stderr = err;
  int status = body();
  stdout = saved_out;
  stderr = saved_err;
  fclose(out);
  fclose(err);
  output->out.assign(out_text, out_size);
  output->err.assign(err_text, err_size);
  free(out_text);
  free(err_text);
  return status;
}

void Fail(const Output& output, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(real_stderr, "\n==== kdma fuzz invariant broken: ");
  vfprintf(real_stderr, format, args);
  fprintf(real_stderr, "\n");
  va_end(args);
  PrintCaptured("standard output", output.out);
  PrintCaptured("standard error", output.err);
  fflush(real_stderr);
  abort();
}

void ShowLine(const std::string& line) { fprintf(real_stderr, "%s\n", line.c_str()); }

bool ParseToolLines(const std::string& text, bool standard_error,
                    const std::vector<std::string>& strings, std::vector<ToolLine>* lines,
                    std::string* why) {
  const Template* templates = standard_error ? kErrorLines : kOutputLines;
  size_t count = standard_error ? sizeof kErrorLines / sizeof kErrorLines[0]
                                : sizeof kOutputLines / sizeof kOutputLines[0];
  size_t pos = 0;
  while (pos < text.size()) {
    ToolLine line;
    if (!standard_error && text.compare(pos, 2, "0x") == 0) {
      size_t newline = text.find('\n', pos);
      std::string reason;
      if (newline != std::string::npos &&
          ParseDumpLine(text.substr(pos, newline - pos), &line.dump, &reason)) {
        line.kind = kDumpLine;
        lines->push_back(line);
        pos = newline + 1;
        continue;
      }
      // Not a dump line; it may still be one of the others (a program
      // name can begin with 0x).
      *why = "bad dump line (" + reason + ")";
    }
    bool matched = false;
    for (size_t t = 0; t < count && !matched; t++) {
      size_t end = 0;
      line.fields.clear();
      if (Match(templates[t].format, text, pos, strings, &line.fields, &end)) {
        line.kind = templates[t].kind;
        lines->push_back(line);
        pos = end;
        matched = true;
      }
    }
    if (!matched) {
      char where[64];
      snprintf(where, sizeof where, " at byte %zu of standard %s: ", pos,
               standard_error ? "error" : "output");
      *why = (why->empty() ? std::string("not a line of the tool") : *why) + where +
             Excerpt(text, pos);
      return false;
    }
    why->clear();
  }
  return true;
}

bool ParseDumpLine(const std::string& line, DumpLine* parsed, std::string* why) {
  size_t pos = 0;
  if (!TakeWord(line, &pos, "0x")) return Why(why, "no 0x");
  size_t digits_start = pos;
  if (!TakeRun(line, &pos, IsUpperHex)) return Why(why, "no address digits");
  size_t digits = pos - digits_start;
  if (digits < 4 || digits > 16)
    return Why(why, "address of " + std::to_string(digits) + " digits");
  if (digits > 4 && line[digits_start] == '0') return Why(why, "address with a leading zero");
  parsed->address = strtoull(line.substr(digits_start, digits).c_str(), nullptr, 16);
  if (!TakeWord(line, &pos, ":  ")) return Why(why, "no colon and two spaces");

  if (line.size() - pos != 48 + 4 + 16) return Why(why, "line of wrong length");
  unsigned n = 0;
  for (unsigned i = 0; i < 16; i++) {
    const char* cell = line.c_str() + pos + 3 * i;
    if (cell[0] == ' ' && cell[1] == ' ' && cell[2] == ' ') continue;
    if (n != i) return Why(why, "a byte after a filler");
    if (!IsLowerHex(cell[0]) || !IsLowerHex(cell[1]) || cell[2] != ' ')
      return Why(why, "bad hex byte " + std::to_string(i));
    parsed->bytes[n++] = (uint8_t)strtoul(std::string(cell, 2).c_str(), nullptr, 16);
  }
  if (n == 0) return Why(why, "a line without bytes");
  parsed->count = n;
  pos += 48;
  if (line.compare(pos, 4, "    ") != 0) return Why(why, "no four-space separator");
  pos += 4;
  for (unsigned i = 0; i < 16; i++) {
    char c = line[pos + i];
    if (i < n) {
      uint8_t b = parsed->bytes[i];
      char want = (b >= 0x20 && b <= 0x7E) ? (char)b : '.';
      if (c != want)
        return Why(why, "text character " + std::to_string(i) + " does not show its byte");
    } else if (c != ' ') {
      return Why(why, "text filler is not a space");
    }
  }
  return true;
}

std::string ReferenceDump(uint64_t base, const uint8_t* bytes, uint64_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve((size_t)(count / 16 + 1) * 90);
  char address[32];
  for (uint64_t offset = 0; offset < count; offset += 16) {
    uint64_t n = count - offset < 16 ? count - offset : 16;
    snprintf(address, sizeof address, "0x%04llX:  ", (unsigned long long)(base + offset));
    text += address;
    for (uint64_t i = 0; i < 16; i++) {
      if (i < n) {
        uint8_t b = bytes[offset + i];
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
      } else {
        text += "   ";
      }
    }
    text += "    ";
    for (uint64_t i = 0; i < 16; i++) {
      if (i >= n) {
        text += ' ';
        continue;
      }
      uint8_t b = bytes[offset + i];
      text += (b >= 0x20 && b <= 0x7E) ? (char)b : '.';
    }
    text += '\n';
  }
  return text;
}

bool CheckDumpSequence(const std::vector<DumpLine>& lines, uint64_t base, std::string* bytes,
                       std::string* why) {
  bytes->clear();
  for (size_t k = 0; k < lines.size(); k++) {
    const DumpLine& line = lines[k];
    uint64_t want = base + 16 * (uint64_t)k;
    if (line.address != want) {
      char text[96];
      snprintf(text, sizeof text, "dump line %zu at 0x%llX, expected 0x%llX", k,
               (unsigned long long)line.address, (unsigned long long)want);
      return Why(why, text);
    }
    if (line.count != 16 && k + 1 != lines.size())
      return Why(why, "a short dump line before the last");
    bytes->append((const char*)line.bytes, line.count);
  }
  return true;
}

uint64_t FieldNumber(const std::string& field) {
  if (field.compare(0, 2, "0x") == 0) return strtoull(field.c_str() + 2, nullptr, 16);
  return strtoull(field.c_str(), nullptr, 10);
}

const std::string& ScratchDir(void) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/kdma_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) abort();
    static std::string made = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  return dir;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), (std::streamsize)bytes.size());
}
