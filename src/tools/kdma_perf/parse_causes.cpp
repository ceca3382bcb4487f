/*
 * Turns a CLI11 parse error into one sentence in the program's own words. ParseErrorCause picks a
 * helper by the error's dynamic type, and the helper finds the culprit either in the app's state
 * after parsing (leftover words, option counts, exclusions) or in the option name at the start of
 * CLI11's text. Where no culprit is found, the helpers that read options fall back to CLI11's own
 * text. The app passed in must be the one that just failed to parse, as its counts and leftovers
 * are the evidence.
 */
#include "tools/kdma_perf/parse_causes.h"

#include <cctype>
#include <cstring>

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

namespace {

// "sweep" for the app "kdma_perf sweep"; the program's own app keeps its
// name.
std::string CommandOf(const CLI::App& app) {
  // The prefix ends in a space, so "kdma_perf sweep" gives "sweep" while a bare "kdma_perf" does
  // not match and is returned whole.
  const std::string name = app.get_name();
  const std::string program = "kdma_perf ";
  return name.compare(0, program.size(), program) == 0 ? name.substr(program.size()) : name;
}

// A word that reads as an option: a dash and a letter, or two dashes and
// more. A negative number or a lone dash is an argument like any other.
bool LooksLikeOption(const std::string& word) {
  // A lone "-" and "--" fall out on length here and in the next line; "-5" fails the letter test,
  // while "-?" passes.
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] == '-') return word.size() > 2;
  return isalpha((unsigned char)word[1]) != 0 || word[1] == '?';
}

// The first positional among the app's options, or null for a command that takes none.
const CLI::Option* PositionalOf(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options())
    if (option->get_positional()) return option;
  return nullptr;
}

// The first argument parsing left over, in the order given.
std::string ExtraCause(const CLI::App& app) {
  std::vector<std::string> extras = app.remaining();
  if (extras.empty()) return Formatted(kPerfUnexpectedArguments, CommandOf(app).c_str());
  // Only the first leftover is reported. An unknown option is quoted without its value, "--foo=3"
  // as "--foo"; with no "=" find gives npos and substr keeps the whole word.
  const std::string& word = extras[0];
  if (LooksLikeOption(word))
    return Formatted(kPerfNoSuchOption, CommandOf(app).c_str(),
                     word.substr(0, word.find('=')).c_str());
  const CLI::Option* positional = PositionalOf(app);
  if (!positional) return Formatted(kPerfNoOperand, word.c_str(), CommandOf(app).c_str());
  return Formatted(kPerfOneOperand, word.c_str(), CommandOf(app).c_str(),
                   positional->get_name().c_str());
}

// The option CLI11 names at the start of its text ("--timeout: 1 required
// MS missing", "Could not convert: --quiet = abc"), or null.
const CLI::Option* NamedOption(const CLI::App& app, const std::string& text) {
  std::string rest = text;
  const std::string convert = "Could not convert: ";
  if (rest.compare(0, convert.size(), convert) == 0) rest = rest.substr(convert.size());
  // Cuts at the first colon or space, whichever comes first, so "--timeout: 1 required" and
  // "--quiet = abc" both leave the bare name.
  std::string name = rest.substr(0, rest.find_first_of(": "));
  // A text that starts with a positional's name or with other words has no dash here; null makes
  // the callers keep CLI11's text.
  if (name.empty() || name[0] != '-') return nullptr;
  return app.get_option_no_throw(name);
}

std::string MismatchCause(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::Option* option = NamedOption(app, error.what());
  if (!option) return error.what();
  // No stored value means the option came without one; otherwise it was given more than it takes.
  if (option->count() == 0) return Formatted(kPerfNeedsValue, option->get_name().c_str());
  return Formatted(kPerfGivenOnce, option->get_name().c_str());
}

std::string ConversionCause(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::Option* option = NamedOption(app, error.what());
  if (!option) return error.what();
  // An option that expects no value is a flag, so the complaint is that it was given one at all.
  if (option->get_expected_max() == 0) return Formatted(kPerfFlagValue, option->get_name().c_str());
  std::string text = error.what();
  // The value follows " = ", three characters long: "--size = abc" yields "abc". Without the
  // separator the message shows an empty value.
  size_t equals = text.find(" = ");
  std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 3);
  return Formatted(kPerfValueNotTaken, option->get_name().c_str(), value.c_str());
}

std::string RequiredCause(const CLI::App& app, const CLI::ParseError& error) {
  // Names the first required option that got nothing, in the order the app lists them.
  for (const CLI::Option* option : app.get_options())
    if (option->get_required() && option->count() == 0)
      return Formatted(kPerfNeedsOperand, CommandOf(app).c_str(), option->get_name().c_str());
  return error.what();
}

std::string ExcludesCause(const CLI::App& app, const CLI::ParseError& error) {
  for (const CLI::Option* option : app.get_options()) {
    // Looks for an option that was given together with one it excludes; the first such pair is
    // named.
    if (option->count() == 0) continue;
    for (const CLI::Option* other : option->get_excludes())
      if (other->count() > 0)
        return Formatted(kPerfExcludes, option->get_name().c_str(), other->get_name().c_str());
  }
  return error.what();
}

}  // namespace

// The words point into argv, which must outlive the vector. The closing null follows argv's
// convention, so the vector holds argc + 1 entries and its size is not the argument count.
std::vector<const char*> WithHelpSpellings(int argc, char** argv) {
  std::vector<const char*> words;
  for (int i = 0; i < argc; i++) {
    bool help = i > 0 && (strcmp(argv[i], "-?") == 0 || strcmp(argv[i], "/?") == 0);
    words.push_back(help ? "-h" : argv[i]);
  }
  words.push_back(nullptr);
  return words;
}

// The casts need the object CLI11 threw, caught by reference: a ParseError copied by value would
// be sliced and match none of them.
std::string ParseErrorCause(const CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) return ExtraCause(app);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return MismatchCause(app, error);
  if (dynamic_cast<const CLI::ConversionError*>(&error)) return ConversionCause(app, error);
  if (dynamic_cast<const CLI::RequiredError*>(&error)) return RequiredCause(app, error);
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) return ExcludesCause(app, error);
  // Our validators' own texts, after the option's name.
  return error.what();
}
