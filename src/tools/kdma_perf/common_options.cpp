#include "tools/kdma_perf/common_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "report/units.h"
#include "tools/kdma_perf/parse_causes.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

void AddDeviceOptions(CLI::App* app, CommonSettings* s) {
  // The range starts at 0, so -1, the field's default for the last device, cannot be typed; it
  // stays only when the option is absent.
  app->add_option("--device", s->device,
                  "use device N of those found, counted from 0 (default: the last one)")
      ->check(Between(0, 2147483647))
      ->type_name("N");
  // The upper bound is the largest int32_t, the type of timeout_ms, so an accepted value always
  // fits.
  app->add_option("--timeout", s->timeout_ms,
                  "time limit of each driver request in milliseconds, 0 for none")
      ->check(Between(0, 2147483647))
      ->type_name("MS")
      ->capture_default_str();
}

void AddResultOptions(CLI::App* app, CommonSettings* s, bool junit) {
  app->add_option("--json", s->json,
                  "write the results as a JSON document to FILE (- standard output)")
      ->check(ResultPath())
      ->type_name("FILE");
  // Without this declaration CLI11 refuses --junit as an unknown option, and s->junit stays empty.
  if (junit)
    app->add_option("--junit", s->junit,
                    "write a JUnit report to FILE, a test case per size (sweep), node (run), "
                    "pattern (memtest), loopback or check (doctor) (- standard output)")
        ->check(ResultPath())
        ->type_name("FILE");
  app->add_flag("--quiet", s->quiet, "no progress or result lines, only errors");
}

void AddObserverOptions(CLI::App* app, CommonSettings* s, bool metrics) {
  // Written again and again as the run goes: standard output, which holds
  // the lines, cannot be one. An empty path is refused as a result file's
  // is: the settings would take it for no file and keep nothing.
  CLI::Validator a_file(
      [](std::string& text) -> std::string {
        if (text.empty()) return "an empty path names no file";
        return text == "-" ? std::string("- is not a file: the run writes to it as it goes")
                           : std::string();
      },
      "");
  app->add_option("--log", s->log,
                  "append a JSON object a line to FILE as the run goes: its start, each interval, "
                  "size, pass and failure, its end")
      ->check(a_file)
      ->type_name("FILE");
  // Without CLI11's needs(), whose note would stand in the help's option
  // column: RefuseFsyncAlone says it.
  app->add_flag("--fsync", s->fsync, "make each line of --log durable before the run goes on");
  if (!metrics) return;
  app->add_option("--metrics", s->metrics,
                  "keep the run's state in FILE for Prometheus, replaced after every interval "
                  "(a node exporter's textfile: name it *.prom)")
      ->check(a_file)
      ->type_name("FILE");
}

void AddPatternOption(CLI::App* app, bool* continues) {
  app->add_option_function<std::string>(
         "--pattern", [continues](const std::string& kind) { *continues = kind == "continue"; },
         "the pattern --verify expects: restart (each transfer begins it at 0x00, the "
         "default) or continue (it runs on from transfer to transfer: byte j of what the "
         "node delivered since it was opened is j mod 256)")
      ->check(CLI::IsMember({"restart", "continue"}))
      ->type_name("KIND");
}

bool RefuseFsyncAlone(const CommonSettings& s) {
  // True means the error has been printed and the command has to stop; false covers both no
  // --fsync and --fsync with a log.
  if (!s.fsync || !s.log.empty()) return false;
  UsageError("--fsync needs --log FILE: it syncs the log's lines");
  return true;
}

void SetUpCommandApp(CLI::App* app) {
  app->set_help_flag("-h,--help", kPerfHelpFlagHelp);
  app->get_formatter()->column_width(26);
}

int ParseCommandApp(CLI::App* app, int argc, char** argv) {
  // parse reads the words through data(), so the vector has to live until it returns.
  std::vector<const char*> words = WithHelpSpellings(argc, argv);
  try {
    app->parse(argc, words.data());
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to stand first, or asking for help
    // would end as a usage error.
    printf("%s", app->help().c_str());
    return kPerfStatusPassed;
  } catch (const CLI::ParseError& e) {
    return UsageError(ParseErrorCause(*app, e));
  }
  return kPerfGoOn;
}

std::string CommandLineText(int argc, char** argv) {
  std::string text = "kdma_perf";
  for (int i = 0; i < argc; i++) {
    std::string word = argv[i];
    // An empty word is not plain: it is written as "" and so stays visible. The words run and a b
    // give kdma_perf run "a b".
    bool plain = !word.empty() && word.find_first_of(" \t\"'") == std::string::npos;
    if (plain) {
      text += " " + word;
      continue;
    }
    text += " \"";
    for (char c : word) text += c == '"' ? std::string("\\\"") : std::string(1, c);
    text += "\"";
  }
  return text;
}

CLI::Option* AddSizeOption(CLI::App* app, const char* name, uint64_t* value, const char* what,
                           const char* default_text) {
  // default_text is only what the help shows; when the option is absent, *value keeps what the
  // caller put there.
  return app->add_option(name, *value, what)
      ->transform(SizeInBytes(kPerfLargestSize))
      ->type_name("SIZE")
      ->default_str(default_text);
}

CLI::Validator Seconds(void) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // strtod sets errno on a range error but never clears it, so an older error would
        // otherwise refuse a good number.
        errno = 0;
        char* end = nullptr;
        double value = strtod(text.c_str(), &end);
        // An empty text needs its own test, since *end is then already the terminator. The negated
        // comparisons also refuse nan, for which every comparison is false; inf fails the upper
        // limit.
        if (text.empty() || *end != '\0' || errno != 0 || !(value > 0) ||
            !(value <= kPerfLongestSeconds))
          return Formatted("%s is not a number of seconds above 0 and at most %.0f", text.c_str(),
                           kPerfLongestSeconds);
        return std::string();
      },
      "");
}

CLI::Validator DurationUnits(void) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double seconds = 0;
        // A text that does not read as a time with a unit is accepted unchanged here, and the
        // check that runs next judges it.
        if (!ParseDurationWithUnit(text, &seconds)) return std::string();
        if (!(seconds > 0) || !(seconds <= kPerfLongestSeconds))
          return Formatted("%s is not a time above 0 and at most %.0f s", text.c_str(),
                           kPerfLongestSeconds);
        // Every digit of the double: the check and the setting read back
        // the very value.
        text = Formatted("%.17g", seconds);
        return std::string();
      },
      "");
}

// The validator keeps the pointer, so the string has to outlive the parse.
CLI::Validator TypedText(std::string* typed) {
  return CLI::Validator(
      [typed](std::string& text) -> std::string {
        *typed = text;
        return std::string();
      },
      "");
}

CLI::Validator ResultPath(void) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? "an empty path names no file (- is standard output)" : "";
      },
      "");
}

namespace {

// As CLI11 converts it (decimal, 0x hex, 0 octal), to its end, without a
// minus sign: strtoull would take -1 for the largest number.
bool ReadWholeNumber(const std::string& text, uint64_t* value) {
  // These are the blanks strtoull skips itself, so a minus sign behind them, as in " -1", is found
  // too.
  size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos || text[first] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long read = strtoull(text.c_str(), &end, 0);
  // A number above 64 bits sets errno, and trailing text such as the .5 of 1.5 leaves *end short
  // of the terminator. *value is written only on success.
  if (errno != 0 || *end != '\0' || end == text.c_str() + first) return false;
  *value = read;
  return true;
}

}  // namespace

CLI::Validator Between(uint64_t lowest, uint64_t highest) {
  return CLI::Validator(
      [lowest, highest](std::string& text) -> std::string {
        uint64_t value = 0;
        // Both bounds are included. The text is left as typed, so CLI11 does the conversion that
        // is stored.
        if (!ReadWholeNumber(text, &value) || value < lowest || value > highest)
          return Formatted(kPerfNotWholeNumber, text.c_str(), (unsigned long long)lowest,
                           (unsigned long long)highest);
        return std::string();
      },
      "");
}

namespace {

// A size with its unit (4Ki) as its bytes, in *bytes; false when it is
// none CLI11 reads.
bool ReadUnits(const CLI::Validator& units, std::string* bytes) {
  try {
    // A refusal can come back as a message or as an exception, and both end as false. On success
    // *bytes has been rewritten, 4Ki to 4096.
    return units(*bytes).empty();
  } catch (const CLI::ValidationError&) {
    return false;
  }
}

}  // namespace

CLI::Validator SizeInBytes(uint64_t highest) {
  // Captured by value below, since the returned validator outlives this call.
  const CLI::Validator units = CLI::AsSizeValue(true);
  return CLI::Validator(
      [units, highest](std::string& text) -> std::string {
        // The units are applied to a copy, so the error message still quotes what was typed.
        std::string bytes = text;
        uint64_t value = 0;
        if (!ReadUnits(units, &bytes) || !ReadWholeNumber(bytes, &value) || value < 1 ||
            value > highest)
          return Formatted(kPerfNotASize, text.c_str(), (unsigned long long)highest);
        text = bytes;
        return std::string();
      },
      "");
}

// A whole number or a size with its unit (4096, 0x1000, 4Ki), as every
// size option takes it.
CLI::Validator PowerOfTwo(void) {
  const CLI::Validator units = CLI::AsSizeValue(true);
  return CLI::Validator(
      [units](std::string& text) -> std::string {
        uint64_t value = 0;
        std::string bytes = text;
        // A plain number first, as it always was read (010 is 8).
        const bool read = ReadWholeNumber(bytes, &value) ||
                          (ReadUnits(units, &bytes) && ReadWholeNumber(bytes, &value));
        // A power of two has a single bit set: 4096 & 4095 is 0, while 6 & 5 is 4. Zero would pass
        // that test, so it is refused by itself.
        if (!read || value == 0 || (value & (value - 1)) != 0)
          return Formatted("%s is not a power of two", text.c_str());
        text = bytes;
        return std::string();
      },
      "");
}
