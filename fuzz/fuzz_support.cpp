#include "fuzz_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/error_meanings.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/usage.h"

namespace {

// The process's own streams, taken before any capture replaces them.
FILE* const real_stderr = stderr;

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

// A line of the tool is one format or several printed in turn (its
// pieces); a usage line is plain text, where '%' stands for itself.
struct Piece {
  const char* text;
  bool literal;
};

struct LineForm {
  const char* format;  // what a line of this form is known by (ToolLine::format)
  bool standard_error;
  std::vector<Piece> pieces;
};

// Matches the pieces from `f` in pieces[piece] on at text[pos]; numbers take
// what their conversion can print, %c one byte, %s one of `strings` (trying
// each, so a string that is a prefix of another cannot spoil the match).
bool Match(const std::vector<Piece>& pieces, size_t piece, const char* f, const std::string& text,
           size_t pos, const std::vector<std::string>& strings, std::vector<std::string>* fields,
           size_t* end) {
  bool literal = pieces[piece].literal;
  for (;;) {
    if (!*f) {
      if (++piece == pieces.size()) break;
      f = pieces[piece].text;
      literal = pieces[piece].literal;
      continue;
    }
    const bool conversion_here = !literal && *f == '%';
    if (!conversion_here || f[1] == '%') {
      if (pos >= text.size() || text[pos] != *f) return false;
      pos++;
      f += conversion_here ? 2 : 1;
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
          if (Match(pieces, piece, f, text, pos + candidate.size(), strings, fields, end))
            return true;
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

// By hand rather than with strcmp, which libFuzzer intercepts to trace
// every comparison: the checks compare each line with many formats.
bool SameFormat(const char* a, const char* b) {
  if (a == b) return true;
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

[[noreturn]] void BadTable(const char* what, const char* format) {
  fprintf(real_stderr, "kdma fuzz: the line checker cannot read the tool's table: %s: %s\n", what,
          format);
  abort();
}

// Every conversion of the tool's formats must be one Match knows, or its
// lines would go unrecognised.
void CheckConversions(const char* format) {
  for (const char* f = format; *f; f++) {
    if (*f != '%') continue;
    if (f[1] == '%') {
      f++;
      continue;
    }
    f++;
    while (*f && strchr("0123456789.lz", *f)) f++;
    if (!*f || !strchr("dufxcs", *f)) BadTable("a conversion the checker does not take", format);
  }
}

// The lines of both streams, in the message table's order, then the
// usage text's. A FAIL round line stands in the table by its pieces: it is
// composed here in its two forms, without and with the mismatch figures.
std::vector<LineForm> BuildLineForms(void) {
  std::vector<LineForm> forms;
  bool fail_pieces_seen[3] = {false, false, false};
  for (size_t i = 0; i < kToolMessageCount; i++) {
    const ToolMessage& message = kToolMessages[i];
    CheckConversions(message.format);
    if (SameFormat(message.format, kMsgRoundFailStart)) {
      fail_pieces_seen[0] = true;
      forms.push_back({kMsgRoundFailStart,
                       message.standard_error,
                       {{kMsgRoundFailStart, false}, {kMsgRoundFailEnd, false}}});
      forms.push_back({kMsgRoundFailMismatches,
                       message.standard_error,
                       {{kMsgRoundFailStart, false},
                        {kMsgRoundFailMismatches, false},
                        {kMsgRoundFailEnd, false}}});
      continue;
    }
    if (SameFormat(message.format, kMsgRoundFailMismatches) ||
        SameFormat(message.format, kMsgRoundFailEnd)) {
      fail_pieces_seen[SameFormat(message.format, kMsgRoundFailEnd) ? 2 : 1] = true;
      continue;
    }
    size_t length = strlen(message.format);
    if (length == 0 || message.format[length - 1] != '\n')
      BadTable("a message that is no whole line and no known piece", message.format);
    forms.push_back({message.format, message.standard_error, {{message.format, false}}});
  }
  for (bool seen : fail_pieces_seen)
    if (!seen) BadTable("a piece of the FAIL line is missing", kMsgRoundFailStart);
  // The usage text is printed to standard output, its first lines after
  // the program name.
  for (size_t i = 0; i < kUsageLineCount; i++) {
    LineForm form = {kUsageLines[i], false, {}};
    if (i < kUsageNamedLineCount) form.pieces.push_back({"%s", false});
    form.pieces.push_back({kUsageLines[i], true});
    forms.push_back(form);
  }
  return forms;
}

std::vector<LineForm> FormsOf(bool standard_error) {
  std::vector<LineForm> forms;
  for (const LineForm& form : BuildLineForms())
    if (form.standard_error == standard_error) forms.push_back(form);
  return forms;
}

// Built before the first input: libFuzzer suspects a leak in memory that
// an input allocates and keeps, and runs that input once more to look.
const std::vector<LineForm> kErrorForms = FormsOf(true);
const std::vector<LineForm> kOutputForms = FormsOf(false);
const std::vector<LineForm> kAllForms = BuildLineForms();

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

// Lines of `forms` (and dump lines when `dump_lines`) from the start of
// `text` to its end; false with *why at the first text that is none.
static bool ParseLines(const std::string& text, const std::vector<LineForm>& forms, bool dump_lines,
                       const char* stream, const std::vector<std::string>& strings,
                       std::vector<ToolLine>* lines, std::string* why);

bool ParseToolLines(const std::string& text, bool standard_error,
                    const std::vector<std::string>& strings, std::vector<ToolLine>* lines,
                    std::string* why) {
  return ParseLines(text, standard_error ? kErrorForms : kOutputForms, !standard_error,
                    standard_error ? "standard error" : "standard output", strings, lines, why);
}

bool ParseRawRunErrorLines(const std::string& text, const std::vector<std::string>& strings,
                           std::vector<ToolLine>* lines, std::string* why) {
  return ParseLines(text, kAllForms, false, "standard error", strings, lines, why);
}

static bool ParseLines(const std::string& text, const std::vector<LineForm>& forms, bool dump_lines,
                       const char* stream, const std::vector<std::string>& strings,
                       std::vector<ToolLine>* lines, std::string* why) {
  // A %s takes the longest of the strings that fits first: an argument
  // that holds a newline ("\n0") must not be read as an empty one followed
  // by a line of its own.
  // The meanings of error numbers are the tool's own texts, as every line
  // that carries one may be followed by its meaning.
  std::vector<std::string> longest_first = strings;
  for (size_t i = 0; i < kErrorMeaningCount; i++) longest_first.push_back(kErrorMeanings[i].text);
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  size_t pos = 0;
  while (pos < text.size()) {
    ToolLine line;
    if (dump_lines && text.compare(pos, 2, "0x") == 0) {
      size_t newline = text.find('\n', pos);
      std::string reason;
      if (newline != std::string::npos &&
          ParseDumpLine(text.substr(pos, newline - pos), &line.dump, &reason)) {
        line.format = nullptr;
        lines->push_back(line);
        pos = newline + 1;
        continue;
      }
      // Not a dump line; it may still be one of the others (a program
      // name can begin with 0x).
      *why = "bad dump line (" + reason + ")";
    }
    bool matched = false;
    for (size_t t = 0; t < forms.size() && !matched; t++) {
      const LineForm& form = forms[t];
      size_t end = 0;
      line.fields.clear();
      if (Match(form.pieces, 0, form.pieces[0].text, text, pos, longest_first, &line.fields,
                &end)) {
        line.format = form.format;
        lines->push_back(line);
        pos = end;
        matched = true;
      }
    }
    if (!matched) {
      char where[64];
      snprintf(where, sizeof where, " at byte %zu of %s: ", pos, stream);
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

bool IsLine(const ToolLine& line, const char* format) {
  return line.format && SameFormat(line.format, format);
}

uint64_t FieldNumber(const std::string& field) {
  if (field.compare(0, 2, "0x") == 0) return strtoull(field.c_str() + 2, nullptr, 16);
  return strtoull(field.c_str(), nullptr, 10);
}

std::string FormatLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int length = vasprintf(&text, format, args);
  va_end(args);
  if (length < 0) abort();
  std::string line(text, (size_t)length);
  free(text);
  return line;
}
