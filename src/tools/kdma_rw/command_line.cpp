#include "tools/kdma_rw/command_line.h"

#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "core/host_buffer.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/numbers.h"
#include "tools/kdma_rw/prepare.h"
#include "tools/kdma_rw/text.h"
#include "tools/kdma_rw/usage.h"

namespace {

int Usage(const Console& console, const RunOptions& options) {
  PrintUsage(console, options.program_name);
  return 0;
}

int NotWholeNumber(const Console& console, const RunOptions& options, char option,
                   const char* value) {
  ErrorPrint(console, kMsgNotWholeNumber, option, value);
  return Usage(console, options);
}

// After a number's text that its conversion did not read as written: the
// unit hint where the text looks like a size with its unit.
void HintAtUnit(const Console& console, const char* text) {
  if (LooksLikeUnit(text)) ErrorPrint(console, kMsgPlainNumbers);
}

// The value of -a and -l (automatic base, unsigned 32 bits) or of -n and
// -P (`decimal`: signed 32 bits).
int64_t OptionNumber(const Console& console, char option, const char* value, bool decimal) {
  const int64_t number = decimal ? (int64_t)ParseDecimal32(value) : (int64_t)ParseUnsigned32(value);
  if (!(decimal ? ReadsAsWrittenDecimal32(value) : ReadsAsWritten32(value))) {
    ErrorPrint(console, kMsgOptionValueReadAs, option, value, (long long)number);
    HintAtUnit(console, value);
  }
  return number;
}

// The DATA operands: each converts like a 32-bit number, its low byte kept.
void StoreDataOperands(const Console& console, int count, char** operands, RunOptions* options) {
  for (int i = 0; i < count; i++) {
    if (ReadsAsWritten32(operands[i])) continue;
    ErrorPrint(console, kMsgDataReadAs, operands[i],
               (unsigned long long)ParseUnsigned32(operands[i]));
    HintAtUnit(console, operands[i]);
  }
  options->length = (uint32_t)count;
  FreeHostBuffer(options->data);
  // The allocation line is verbose, and -v may stand anywhere among the
  // options before the operands.
  Console allocation = console;
  allocation.verbose = options->verbose != 0;
  uint32_t error = 0;
  options->data =
      AllocRunBuffer(allocation, options->backend, (uint64_t)count, options->alignment, &error);
  if (!options->data) return;
  for (int i = 0; i < count; i++) options->data[i] = (uint8_t)(ParseUnsigned32(operands[i]) & 0xFF);
}

// The whole numbers of -t (decimal) and -d (decimal, 0x hex or 0 octal):
// the text their conversion reads to its end, a digit at least. White
// space before it and a sign are the conversion's to take as it does.
const char* SkipSpaceAndSign(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  return *text == '+' || *text == '-' ? text + 1 : text;
}

bool AllDigits(const char* text, const char* digits) {
  if (*text == '\0') return false;
  for (; *text; text++)
    if (!strchr(digits, *text)) return false;
  return true;
}

bool IsDecimalWholeNumber(const char* text) {
  return AllDigits(SkipSpaceAndSign(text), "0123456789");
}

bool IsAutoBaseWholeNumber(const char* text) {
  text = SkipSpaceAndSign(text);
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return AllDigits(text + 2, "0123456789abcdefABCDEF");
  if (text[0] == '0') return AllDigits(text, "01234567");
  return AllDigits(text, "0123456789");
}

// An argument the option loop would take as an option.
bool IsOption(const char* arg) { return arg[0] == '-' || arg[0] == '/'; }

bool IsHelp(const char* arg) { return IsOption(arg) && (arg[1] == 'h' || arg[1] == '?'); }

// The letters the option loop acts on, beside the two that ask for help.
bool IsOptionLetter(char c) { return c != '\0' && strchr("Pabdefnltv", c) != nullptr; }

// -verify, /vERIFY and the like: the long option the user meant, with one
// dash or a slash (its v lower-case: /Verify is the unknown option V).
bool IsVerifySpelling(const char* arg) {
  return (arg[0] == '-' || arg[0] == '/') && EqualsIgnoringCase(arg + 1, "verify");
}

// An option is known by its second letter, so a word such as -length or
// /verify is taken for another option without a word said: the user is
// told how it was read. A word asking for help gets the usage text, which
// is what it asked for, and an unknown letter its error line.
void WarnOfWordOption(const Console& console, const char* arg) {
  if (strlen(arg) <= 2 || !IsOptionLetter(arg[1])) return;
  if (IsVerifySpelling(arg))
    ErrorPrint(console, kMsgVerifySpelling, arg);
  else
    ErrorPrint(console, kMsgWordOption, arg, arg[1]);
}

}  // namespace

int ParseCommandLine(const Console& console, int argc, char** argv, RunOptions* options) {
  if (argc >= 1 && argv[0]) options->program_name = argv[0];
  if (argc < 2) return Usage(console, *options);
  // --help is no option of the loop (its second letter is a dash), but on
  // its own it is what a user of either system tries first: the usage text
  // alone (the run driver ends it with status 0, since it asked for no run).
  if (argc == 2 && strcmp(argv[1], "--help") == 0) return Usage(console, *options);
  // The operands come first: an option in the place of the node or the
  // direction means they do not (an ADDR may begin with a minus sign).
  for (int k = 1; k < argc && k < 3; k++) {
    if (!IsOption(argv[k])) continue;
    if (IsHelp(argv[k])) return Usage(console, *options);
    ErrorPrint(console, kMsgOperandsFirst);
    return Usage(console, *options);
  }
  if (argc < 4) {
    ErrorPrint(console, kMsgOperandsFirst);
    return Usage(console, *options);
  }

  free(options->devnode);
  options->devnode = CopyString(argv[1]);

  if (strcmp(argv[2], "write") == 0) {
    options->direction = kDirectionWrite;
  } else if (strcmp(argv[2], "read") == 0) {
    options->direction = kDirectionRead;
  } else {
    ErrorPrint(console, kMsgBadDirection, argv[2]);
    return Usage(console, *options);
  }

  options->address = ParseUnsigned64(argv[3]);
  if (!ReadsAsWritten64(argv[3])) {
    ErrorPrint(console, kMsgAddressReadAs, argv[3], (unsigned long long)options->address);
    HintAtUnit(console, argv[3]);
  }

  int i = 4;
  for (; i < argc && (argv[i][0] == '-' || argv[i][0] == '/'); i++) {
    const char* arg = argv[i];
    if (EqualsIgnoringCase(arg, "--verify")) {
      options->verify = 1;
      continue;
    }
    char option = arg[1];
    WarnOfWordOption(console, arg);
    bool takes_value = option == 'P' || option == 'a' || option == 'd' || option == 'f' ||
                       option == 'l' || option == 'n' || option == 't';
    const char* value = nullptr;
    if (takes_value) {
      if (i + 1 >= argc) {
        ErrorPrint(console, kMsgOptionNeedsValue, option);
        return Usage(console, *options);
      }
      value = argv[++i];
    }
    switch (option) {
      case '?':
      case 'h':
        return Usage(console, *options);
      case 'P':
        options->cpu = (int32_t)OptionNumber(console, option, value, true);
        break;
      case 'a':
        options->alignment = (uint64_t)OptionNumber(console, option, value, false);
        break;
      case 'b':
        options->binary = 1;
        break;
      case 'd':
        if (!IsAutoBaseWholeNumber(value)) return NotWholeNumber(console, *options, option, value);
        options->device = ParseUnsigned32(value);
        break;
      case 'e':
        options->eop_flush = 1;
        break;
      case 'f':
        free(options->file_name);
        options->file_name = CopyString(value);
        break;
      case 'l':
        options->length = (uint32_t)OptionNumber(console, option, value, false);
        break;
      case 'n': {
        int32_t repeat = (int32_t)OptionNumber(console, option, value, true);
        options->repeat = repeat < 1 ? 1 : repeat;
        break;
      }
      case 't':
        if (!IsDecimalWholeNumber(value)) return NotWholeNumber(console, *options, option, value);
        options->timeout_ms = ParseDecimal32(value);
        break;
      case 'v':
        options->verbose = 1;
        break;
      default:
        ErrorPrint(console, kMsgUnknownOption, option);
        return Usage(console, *options);
    }
  }

  if (i < argc && options->direction == kDirectionRead) {
    ErrorPrint(console, kMsgReadTakesNoData);
    return Usage(console, *options);
  }

  // An alignment the aligned heap cannot honour is refused once the command
  // line has otherwise parsed, before anything is allocated or the device is
  // touched.
  if (options->alignment != 0 && !IsPowerOfTwo(options->alignment)) {
    ErrorPrint(console, kMsgAlignmentError, (unsigned long long)options->alignment);
    return 0;
  }

  if (i < argc) StoreDataOperands(console, argc - i, argv + i, options);
  return 1;
}
