// The command line as a user meets it: what each argument vector parses
// into, and what is printed when it does not parse.
#include "tools/kdma_rw/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_run.h"
#include "support/transcript.h"
#include "tools/kdma_rw/run_options.h"

namespace {

// Feeds argument vectors to ParseCommandLine and checks the record it fills together with the text
// it prints. Most tests go through ParseArgs, which empties the shared record, builds argv,
// captures the output and returns status and text in a Parse, while the parsed values stay in the
// global record. Each new ParseArgs call therefore replaces the values of the one before, so a
// test has to check them before it parses again. A result of 1 means the line parsed, 0 that it
// was refused or asked for help. One test runs the tool against the simulated card instead, to see
// what a parsed option does to a whole run.
struct Parse {
  int result;
  ToolRun printed;
};

// The record the last ParseArgs filled.
RunOptions parsed;

// Parses `args` (after the program name "kdma_rw") into a fresh record.
Parse ParseArgs(std::vector<std::string> args) {
  // Tests parse several times, so whatever the last parse left in the record goes first. The first
  // call ever passes a record that was never filled, and a call after TearDown one already
  // released, so releasing must work on both.
  ReleaseRunOptions(&parsed);
  std::vector<std::string> words = {"kdma_rw"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The loop takes each word by reference because argv has to point into `words` itself; a copy
  // would be gone after each turn. `words` must not grow from here on. It also ends with this
  // function, while tests read devnode and file_name afterwards, so those fields must not point
  // into argv.
  for (std::string& word : words) argv.push_back(&word[0]);
  // The closing null follows the convention of main's argv. It is not counted: argc below is
  // words.size().
  argv.push_back(nullptr);
  Parse parse;
  parse.printed = Captured(
      [&] { return ParseCommandLine(Console(), (int)words.size(), argv.data(), &parsed); });
  parse.result = parse.printed.status;
  return parse;
}

// Built from pointer and length, so zero bytes inside the data are kept. It needs a record with a
// buffer, which is why callers first assert that the parse succeeded.
std::string DataBytes() { return std::string((const char*)parsed.data, parsed.length); }

class CommandLine : public testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a test that stops halfway neither keeps its buffer nor
  // leaves values for the next test.
  void TearDown() override { ReleaseRunOptions(&parsed); }
};

TEST_F(CommandLine, MinimalReadTakesTheDefaults) {
  Parse parse = ParseArgs({"c2h_0", "read", "0"});
  ASSERT_EQ(parse.result, 1);
  EXPECT_EQ(parse.printed.out, "");
  EXPECT_EQ(parse.printed.err, "");
  EXPECT_STREQ(parsed.devnode, "c2h_0");
  EXPECT_EQ(parsed.direction, kDirectionRead);
  EXPECT_EQ(parsed.address, 0u);
  // 0 stands for "no -l given", not for an empty read: a run of this same command line asks the
  // device for 4 bytes.
  EXPECT_EQ(parsed.length, 0u);
  EXPECT_EQ(parsed.repeat, 1);
  EXPECT_EQ(parsed.cpu, -1);
  EXPECT_EQ(parsed.alignment, 0u);
  EXPECT_EQ(parsed.data, nullptr);
  EXPECT_EQ(parsed.file_name, nullptr);
  // One sum checks four flags, which works because a flag is 0 or 1: the sum is 0 just when none
  // is set.
  EXPECT_EQ(parsed.verbose + parsed.binary + parsed.eop_flush + parsed.verify, 0);
}

// Refusals and help share result 0 and the usage text on standard output; only the cause goes to
// standard error, and it is empty for help and for no arguments at all. The operands must come
// first, except that -h, -? or a lone --help may stand in their place. After the operands --help
// is no help: its second character is a dash, which is an unknown option.
TEST_F(CommandLine, MalformedCommandLinesPrintTheCauseThenTheUsageText) {
  const std::string operands = "Error: expected <DEVNODE> <read|write> <ADDR> before the options\n";
  const std::string no_data = "Error: a read takes no DATA operands\n";
  const struct {
    std::vector<std::string> args;
    std::string err;  // the one line before the usage text
  } cases[] = {
      {{}, ""},
      {{"c2h_0"}, operands},
      {{"c2h_0", "read"}, operands},
      {{"-l", "8", "c2h_0", "read", "0"}, operands},  // options before the operands
      {{"c2h_0", "-v", "read", "0"}, operands},
      {{"-v"}, operands},
      {{"c2h_0", "READ", "0"}, "Error: the direction must be read or write, not <READ>\n"},
      {{"c2h_0", "Write", "0"}, "Error: the direction must be read or write, not <Write>\n"},
      {{"user", "raed", "0"}, "Error: the direction must be read or write, not <raed>\n"},
      {{"c2h_0", "", "0"}, "Error: the direction must be read or write, not <>\n"},
      {{"c2h_0", "read", "0", "5"}, no_data},  // read mode takes no DATA
      {{"c2h_0", "read", "0", "-l", "8", "x"}, no_data},
      {{"c2h_0", "read", "0", "-a", "3", "5"}, no_data},  // before the alignment is refused
      {{"c2h_0", "read", "0", "-h"}, ""},                 // help: the usage text alone
      {{"c2h_0", "read", "0", "-?"}, ""},
      {{"c2h_0", "read", "0", "/h"}, ""},
      {{"c2h_0", "read", "0", "-help"}, ""},  // known by its second character
      {{"h2c_0", "write", "0", "-h", "1", "2"}, ""},
      {{"-h"}, ""},
      {{"-?", "c2h_0", "read", "0"}, ""},
      {{"--help"}, ""},  // alone, it is help too
      {{"--help", "c2h_0"}, operands},
      {{"--HELP"}, operands},
      {{"c2h_0", "read", "0", "--help"}, "Error: unknown option: -\n\n"},
      {{"c2h_0", "read", "0", "-P"}, "Error: option -P needs a value\n"},  // a value option last
      {{"c2h_0", "read", "0", "-v", "-l"}, "Error: option -l needs a value\n"},
      {{"c2h_0", "read", "0", "-a"}, "Error: option -a needs a value\n"},
      {{"c2h_0", "read", "0", "-n"}, "Error: option -n needs a value\n"},
      {{"c2h_0", "read", "0", "/t"}, "Error: option -t needs a value\n"},
      {{"c2h_0", "read", "0", "-d"}, "Error: option -d needs a value\n"},
      {{"h2c_0", "write", "0", "-f"}, "Error: option -f needs a value\n"},
  };
  for (const auto& c : cases) {
    Parse parse = ParseArgs(c.args);
    std::string shown;
    // Brackets keep empty arguments visible in a failure message: the row with an empty direction
    // shows as [c2h_0][][0].
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(parse.result, 0) << shown;
    EXPECT_EQ(parse.printed.out, UsageText("kdma_rw")) << shown;
    EXPECT_EQ(parse.printed.err, c.err) << shown;
  }
}

TEST_F(CommandLine, UnknownOptionsPrintTheirCharacterThenTheUsageText) {
  const struct {
    std::vector<std::string> args;
    // A std::string and not a C string, because a lone dash has only the terminating zero as its
    // second character. That zero byte is printed and must be compared, and a plain literal would
    // end before it.
    std::string character;
  } cases[] = {
      {{"c2h_0", "read", "0", "--foo"}, "-"},
      {{"c2h_0", "read", "0", "-p", "1"}, "p"},  // letters are case-sensitive
      {{"c2h_0", "read", "0", "-V"}, "V"},
      {{"c2h_0", "read", "0", "-x"}, "x"},
      {{"c2h_0", "read", "0", "/q"}, "q"},
      {{"c2h_0", "read", "0", "--verifyx"}, "-"},
      {{"c2h_0", "read", "0", "-"}, std::string(1, '\0')},  // a lone dash: the zero character
      {{"c2h_0", "read", "0", "/"}, std::string(1, '\0')},
  };
  // Each row has the three operands first, so args[3] is the option under test.
  for (const auto& c : cases) {
    Parse parse = ParseArgs(c.args);
    EXPECT_EQ(parse.result, 0) << c.args[3];
    EXPECT_EQ(parse.printed.err, "Error: unknown option: " + c.character + "\n\n") << c.args[3];
    EXPECT_EQ(parse.printed.out, UsageText("kdma_rw")) << c.args[3];
  }
}

TEST_F(CommandLine, UsageTextNamesTheProgram) {
  ReleaseRunOptions(&parsed);
  // Builds its own argv because ParseArgs fixes the program name to "kdma_rw". Here the usage text
  // must be the one for argv[0] exactly as it was passed.
  std::vector<std::string> words = {"/opt/tools/kdma_rw.exe", "-h"};
  std::vector<char*> argv = {&words[0][0], &words[1][0], nullptr};
  ToolRun printed = Captured([&] { return ParseCommandLine(Console(), 2, argv.data(), &parsed); });
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, UsageText("/opt/tools/kdma_rw.exe"));
}

// Whatever follows the second character is ignored: "-nope" acts as -n and takes the 7. "--VeRiFy"
// is the exception, compared as a whole word without regard to case. Numbers may be hexadecimal
// where the base is automatic, so 0x1000 gives 4096 and 0x20 gives 32.
TEST_F(CommandLine, OptionsAreKnownBySecondCharacter) {
  Parse parse =
      ParseArgs({"c2h_0", "read",  "0x1000",  "-verbose", "/b",         "-eop",     "--VeRiFy",
                 "-nope", "7",     "-length", "0x20",     "-alignment", "64",       "-Processor",
                 "3",     "-file", "out.txt", "-device",  "0x10",       "-timeout", "250"});
  ASSERT_EQ(parse.result, 1);
  EXPECT_EQ(parsed.address, 4096u);
  EXPECT_EQ(parsed.verbose, 1);
  EXPECT_EQ(parsed.binary, 1);
  EXPECT_EQ(parsed.eop_flush, 1);
  EXPECT_EQ(parsed.verify, 1);
  EXPECT_EQ(parsed.repeat, 7);
  EXPECT_EQ(parsed.length, 32u);
  EXPECT_EQ(parsed.alignment, 64u);
  EXPECT_EQ(parsed.cpu, 3);
  EXPECT_STREQ(parsed.file_name, "out.txt");
  EXPECT_EQ(parsed.device, 16);
  EXPECT_EQ(parsed.timeout_ms, 250);
  // Without them: the last device found, no time limit.
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0"}).result, 1);
  // The stored -1 means that no -d was given. A typed -1 becomes 4294967295 in the wider signed
  // field, so the two can't be confused.
  EXPECT_EQ(parsed.device, -1);
  EXPECT_EQ(parsed.timeout_ms, 0);
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-t", "-5", "-d", "-1"}).result, 1);
  EXPECT_EQ(parsed.timeout_ms, -5);      // decimal, as -n
  EXPECT_EQ(parsed.device, 4294967295);  // automatic base, 32 bits, as -l
}

// The tool's own options take whole numbers only: a word or a unit would
// silently be 0, no time limit or the first device. The options of the
// shared command line keep their lenient conversions.
TEST_F(CommandLine, TimeLimitAndDeviceRefuseWhatIsNoWholeNumber) {
  const struct {
    std::vector<std::string> options;
    std::string err;
  } refused[] = {
      {{"-t", "abc"}, "Error: option -t takes a whole number, not <abc>\n"},
      {{"-t", "250ms"}, "Error: option -t takes a whole number, not <250ms>\n"},
      {{"-t", "1.5"}, "Error: option -t takes a whole number, not <1.5>\n"},
      {{"-t", ""}, "Error: option -t takes a whole number, not <>\n"},
      {{"-t", "-"}, "Error: option -t takes a whole number, not <->\n"},
      {{"-t", "0x10"}, "Error: option -t takes a whole number, not <0x10>\n"},  // decimal, as -n
      {{"-t", "5 "}, "Error: option -t takes a whole number, not <5 >\n"},
      {{"/t", "-v"}, "Error: option -t takes a whole number, not <-v>\n"},
      {{"-d", "x"}, "Error: option -d takes a whole number, not <x>\n"},
      {{"-d", "1st"}, "Error: option -d takes a whole number, not <1st>\n"},
      {{"-d", "0x"}, "Error: option -d takes a whole number, not <0x>\n"},
      {{"-d", "0xg"}, "Error: option -d takes a whole number, not <0xg>\n"},
      {{"-d", "08"}, "Error: option -d takes a whole number, not <08>\n"},  // octal has no 8
      {{"-v", "-timeout", "soon", "-l", "8"},
       "Warning: -timeout is read as -t\nError: option -t takes a whole number, not <soon>\n"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"c2h_0", "read", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Parse parse = ParseArgs(args);
    EXPECT_EQ(parse.result, 0) << c.options[1];
    EXPECT_EQ(parse.printed.err, c.err) << c.options[1];
    EXPECT_EQ(parse.printed.out, UsageText("kdma_rw")) << c.options[1];
  }
  const struct {
    std::vector<std::string> options;
    int32_t timeout_ms;
    int64_t device;
  } accepted[] = {
      {{"-t", "250", "-d", "2"}, 250, 2},
      {{"-t", "-5", "-d", "-1"}, -5, 4294967295},
      {{"-t", "+7", "-d", "0x10"}, 7, 16},
      {{"-t", " 9", "-d", "010"}, 9, 8},
      {{"-t", "99999999999", "-d", "0"}, 2147483647, 0},  // saturating, as -n
  };
  for (const auto& c : accepted) {
    std::vector<std::string> args = {"c2h_0", "read", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Parse parse = ParseArgs(args);
    ASSERT_EQ(parse.result, 1) << c.options[1];
    EXPECT_EQ(parse.printed.err, "") << c.options[1];
    EXPECT_EQ(parsed.timeout_ms, c.timeout_ms) << c.options[1];
    EXPECT_EQ(parsed.device, c.device) << c.options[3];
  }
  // -n, -P, -l, -a and the operands read such text as their conversions do,
  // each with its warning.
  Parse parse = ParseArgs(
      {"h2c_0", "write", "abc", "-n", "x", "-P", "2x", "-l", "8k", "-a", "0x", "-t", "1", "5x"});
  ASSERT_EQ(parse.result, 1);
  EXPECT_EQ(parse.printed.err,
            "Warning: ADDR abc is read as 0\n"
            "Warning: -n x is read as 0\n"
            "Warning: -P 2x is read as 2\n"
            "Warning: -l 8k is read as 8\n"
            "  (kdma_rw takes plain numbers: 1048576 or 0x100000)\n"
            "Warning: -a 0x is read as 0\n"
            "Warning: DATA 5x is read as 5\n");
  EXPECT_EQ(parsed.address, 0u);
  EXPECT_EQ(parsed.repeat, 1);
  EXPECT_EQ(parsed.cpu, 2);
  EXPECT_EQ(DataBytes(), "\x05");
}

// A number whose text its conversion reads as another: one warning line
// per argument on standard error, the hint where it looks like a unit, and
// the value as read. Numbers written as the conversion reads them, signs
// and bases included, say nothing.
TEST_F(CommandLine, NumbersReadAsSomethingElseWarn) {
  const std::string kHint = "  (kdma_rw takes plain numbers: 1048576 or 0x100000)\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"c2h_0", "read", "0", "-l", "1M"}, "Warning: -l 1M is read as 1\n" + kHint},
      {{"c2h_0", "read", "0", "-l", "64k"}, "Warning: -l 64k is read as 64\n" + kHint},
      {{"c2h_0", "read", "0", "-l", "4KiB"}, "Warning: -l 4KiB is read as 4\n" + kHint},
      {{"c2h_0", "read", "0", "-l", "1.5G"}, "Warning: -l 1.5G is read as 1\n" + kHint},
      {{"c2h_0", "read", "0", "-l", "abc"}, "Warning: -l abc is read as 0\n"},
      {{"c2h_0", "read", "0", "-l", ""}, "Warning: -l  is read as 0\n"},
      {{"c2h_0", "read", "0", "-l", "08"}, "Warning: -l 08 is read as 0\n"},  // octal
      {{"c2h_0", "read", "0", "-l", "0x100000000"},
       "Warning: -l 0x100000000 is read as 4294967295\n"},
      {{"c2h_0", "read", "0", "-n", "ten"}, "Warning: -n ten is read as 0\n"},
      {{"c2h_0", "read", "0", "-n", "2147483648"},
       "Warning: -n 2147483648 is read as 2147483647\n"},
      {{"c2h_0", "read", "0", "-P", "-2147483649"},
       "Warning: -P -2147483649 is read as -2147483648\n"},
      {{"c2h_0", "read", "0", "-length", "2M"},
       "Warning: -length is read as -l\nWarning: -l 2M is read as 2\n" + kHint},
      {{"user", "read", "0xZZ"}, "Warning: ADDR 0xZZ is read as 0\n"},
      {{"user", "read", "1M"}, "Warning: ADDR 1M is read as 1\n" + kHint},
      {{"user", "read", "18446744073709551616"},
       "Warning: ADDR 18446744073709551616 is read as 18446744073709551615\n"},
      {{"user", "write", "0x100", "0x11", "0x22", "-v"}, "Warning: DATA -v is read as 0\n"},
      {{"user", "write", "0", "1k", "2"}, "Warning: DATA 1k is read as 1\n" + kHint},
      // As written: no word.
      {{"user", "write", "-1", "-l", "-1", "-n", "+7", "-P", "-1", "-a", "0X10", "010", "-0x10",
        "255"},
       ""},
      {{"user", "read", " 12", "-l", "4294967295", "-n", "-2147483648", "-P", "2147483647"}, ""},
  };
  for (const auto& c : cases) {
    Parse parse = ParseArgs(c.args);
    EXPECT_EQ(parse.result, 1) << c.err;
    EXPECT_EQ(parse.printed.err, c.err);
    EXPECT_EQ(parse.printed.out, "") << c.err;
  }
  // The run goes on as the numbers were read: one byte read, verified.
  ToolRun run = RunSim({}, {"c2h_0", "read", "0", "-l", "1M", "-n", "1", "--verify"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Warning: -l 1M is read as 1\n" + kHint);
  EXPECT_NE(run.out.find("VERIFY: PASS (1 bytes checked)\n"), std::string::npos) << run.out;
}

TEST_F(CommandLine, SlashVerifyIsVerboseNotVerify) {
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "/verify"}).result, 1);
  EXPECT_EQ(parsed.verbose, 1);
  EXPECT_EQ(parsed.verify, 0);
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "--VERIFY"}).result, 1);
  EXPECT_EQ(parsed.verify, 1);
  // Also shows that nothing is carried over: the first parse set verbose, and the release in
  // ParseArgs cleared it.
  EXPECT_EQ(parsed.verbose, 0);
}

TEST_F(CommandLine, WordOptionsSayHowTheyAreReadOnStandardError) {
  // The ending shared by the rows that spell "verify" after a single dash or slash. They get this
  // longer text because the user probably wanted the other option; a shortened "-verif" gets the
  // ordinary warning.
  const std::string verify = " is read as -v (verbose); the loopback check is --verify\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"c2h_0", "read", "0", "/verify"}, "Warning: /verify" + verify},
      {{"c2h_0", "read", "0", "-verify"}, "Warning: -verify" + verify},
      {{"c2h_0", "read", "0", "/vERIFY"}, "Warning: /vERIFY" + verify},
      // Every word of a command line, once each, in their order.
      {{"c2h_0", "read", "0", "-length", "8", "/binary", "-verbose", "-v"},
       "Warning: -length is read as -l\nWarning: /binary is read as -b\n"
       "Warning: -verbose is read as -v\n"},
      {{"c2h_0", "read", "0", "-verif"}, "Warning: -verif is read as -v\n"},
      {{"h2c_0", "write", "0", "-file", "in.bin"}, "Warning: -file is read as -f\n"},
      {{"c2h_0", "read", "0", "-Pin", "2", "-eop", "-align", "64", "-n3", "5", "-dev", "0", "-t1",
        "9"},
       "Warning: -Pin is read as -P\nWarning: -eop is read as -e\n"
       "Warning: -align is read as -a\nWarning: -n3 is read as -n\n"
       "Warning: -dev is read as -d\nWarning: -t1 is read as -t\n"},
      // The long option itself, the letters alone, and a value that looks
      // like a word: nothing to say.
      {{"c2h_0", "read", "0", "--verify", "--VeRiFy", "-v", "/b", "-f", "-verify"}, ""},
  };
  for (const auto& c : cases) {
    Parse parse = ParseArgs(c.args);
    EXPECT_EQ(parse.result, 1) << c.args[3];
    EXPECT_EQ(parse.printed.err, c.err) << c.args[3];
    // Standard output stays empty even in rows that turn on verbose. The allocation line that -v
    // adds at this stage appears when there are DATA operands, and these rows have none.
    EXPECT_EQ(parse.printed.out, "") << c.args[3];
  }
  // The word is read as its letter all the same.
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-verify"}).result, 1);
  EXPECT_EQ(parsed.verbose, 1);
  EXPECT_EQ(parsed.verify, 0);
}

// A word is warned about once its letter is known as an option, even when the line then fails for
// a missing value or a stray operand. The cause comes last, next to the usage text.
TEST_F(CommandLine, WordOptionsOnARefusedCommandLineWarnBeforeTheCause) {
  Parse parse = ParseArgs({"c2h_0", "read", "0", "-length"});
  EXPECT_EQ(parse.result, 0);
  EXPECT_EQ(parse.printed.err, "Warning: -length is read as -l\nError: option -l needs a value\n");
  EXPECT_EQ(parse.printed.out, UsageText("kdma_rw"));
  parse = ParseArgs({"c2h_0", "read", "0", "-binary", "5"});
  EXPECT_EQ(parse.printed.err,
            "Warning: -binary is read as -b\nError: a read takes no DATA operands\n");
  // A word asking for help gets the usage text alone, and an unknown
  // letter its error line alone.
  parse = ParseArgs({"c2h_0", "read", "0", "-help"});
  EXPECT_EQ(parse.printed.err, "");
  EXPECT_EQ(parse.printed.out, UsageText("kdma_rw"));
  parse = ParseArgs({"c2h_0", "read", "0", "-xyz"});
  EXPECT_EQ(parse.printed.err, "Error: unknown option: x\n\n");
  // Letters are case-sensitive: /Verify is no -v but the unknown V.
  parse = ParseArgs({"c2h_0", "read", "0", "/Verify"});
  EXPECT_EQ(parse.printed.err, "Error: unknown option: V\n\n");
}

// The trap the warning is for: /verify on wrong loopback data checks
// nothing, shows the verbose lines and ends with 0, as it always did, but
// says so first.
TEST_F(CommandLine, SlashVerifyOnWrongDataWarnsAndRunsVerbose) {
  // The first list sets up the simulated card, the second is the tool's command line. The card
  // spoils the byte at offset 0, which the expected dump shows as ff before 01 to 0f. The fixed
  // rate makes the transfer time predictable, so the whole output can be compared.
  ToolRun run = RunSim({"--corrupt", "c2h_1=0:0xff", "--rate", "1"},
                       {"c2h_1", "read", "0", "-l", "16", "/verify"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Warning: /verify is read as -v (verbose); the loopback check is --verify\n");
  EXPECT_EQ(run.out, kDevicesFound + VerboseOpen("c2h_1") + AllocationLine(16) +
                         Received(16, 16, 0) +
                         "0x0000:  ff 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f     "
                         "................\n" +
                         Transferred(16, AtOneMBps(16)));
  // The same wrong byte with the real option makes the run end with 1. No rate is set because the
  // output with its times is not compared.
  run = RunSim({"--corrupt", "c2h_1=0:0xff"}, {"c2h_1", "read", "0", "-l", "16", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
}

// A value option takes the next argument without looking at it, so "-f -v" names a file "-v" and
// "-l --verify" gives length 0 with no check turned on. For -P, -1 equals the default, but a word
// converts to 0, which is a processor number and not "none given".
TEST_F(CommandLine, ValueOptionsTakeTheNextArgumentWhateverItIs) {
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-P", "-1"}).result, 1);
  EXPECT_EQ(parsed.cpu, -1);
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-P", "x"}).result, 1);
  EXPECT_EQ(parsed.cpu, 0);
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-f", "-v"}).result, 1);
  EXPECT_STREQ(parsed.file_name, "-v");
  EXPECT_EQ(parsed.verbose, 0);
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-l", "--verify"}).result, 1);
  EXPECT_EQ(parsed.length, 0u);
  EXPECT_EQ(parsed.verify, 0);
}

// Options are applied from left to right, and a repeated one replaces the earlier value without a
// message.
TEST_F(CommandLine, LaterOptionsOverrideEarlierOnes) {
  ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-l", "8", "-f", "a", "-l", "9", "-f", "b", "-P", "1",
                       "-P", "2"})
                .result,
            1);
  EXPECT_EQ(parsed.length, 9u);
  EXPECT_STREQ(parsed.file_name, "b");
  EXPECT_EQ(parsed.cpu, 2);
}

// Anything below 1 is raised to 1, text without digits included, since it converts to 0. Large
// counts saturate: 99999999999 becomes 2147483647, where cutting it to 32 bits would give
// 1215752191.
TEST_F(CommandLine, RepeatCountIsAtLeastOne) {
  const struct {
    const char* value;
    int32_t repeat;
  } cases[] = {{"0", 1},
               {"-3", 1},
               {"x", 1},
               {"1", 1},
               {"250", 250},
               {"2147483647", 2147483647},
               {"99999999999", 2147483647},
               {"-2147483648", 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(ParseArgs({"c2h_0", "read", "0", "-n", c.value}).result, 1) << c.value;
    EXPECT_EQ(parsed.repeat, c.repeat) << c.value;
  }
}

// Both numbers choose their base by prefix, so "010" is 8. Each saturates at its own width:
// 0x100000000 is one past 32 bits and gives length 4294967295, not 0, and 2 to the power 64 gives
// the largest address. The address 9223372036854775808 must come through unchanged, which a signed
// 64-bit conversion could not do. -1 becomes the largest value of either width.
TEST_F(CommandLine, NumbersOfLengthAndAddress) {
  const struct {
    const char* address;
    const char* length;
    uint64_t want_address;
    uint32_t want_length;
  } cases[] = {
      {"010", "010", 8, 8},
      {"0x1000", "0x100000000", 4096, 4294967295u},
      {"abc", "abc", 0, 0},
      {"18446744073709551616", "4294967296", UINT64_MAX, 4294967295u},
      {"-1", "-1", UINT64_MAX, 4294967295u},
      {"9223372036854775808", "4294967295", 9223372036854775808u, 4294967295u},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ParseArgs({"c2h_0", "read", c.address, "-l", c.length}).result, 1);
    EXPECT_EQ(parsed.address, c.want_address) << c.address;
    EXPECT_EQ(parsed.length, c.want_length) << c.length;
  }
}

// Each operand gives one byte, the low eight bits of its number: 256 is 0x100 and gives 00, 0x1FF
// gives ff, -0x10 gives f0. 4294967296 saturates to 0xffffffff first and so gives ff, not 00.
// After the first operand everything is data, so a "-v" there is text without digits and becomes a
// 00 byte.
TEST_F(CommandLine, DataOperandsBecomeTheWriteBuffer) {
  const struct {
    std::vector<std::string> args;
    // Values containing a zero byte are written with an explicit length, as the literal alone
    // would be cut off at the first zero.
    std::string bytes;
  } cases[] = {
      {{"user", "write", "0x10", "17", "34", "51", "68"}, "\x11\x22\x33\x44"},
      {{"user", "write", "0x10", "0x11", "0x22", "0x33", "0x44"}, "\x11\x22\x33\x44"},
      {{"user", "write", "0", "256", "0x1FF", "-1", "-0x10"}, std::string("\x00\xff\xff\xf0", 4)},
      {{"h2c_0", "write", "0", "-l", "8", "1", "2"}, "\x01\x02"},  // the count replaces -l
      {{"h2c_0", "write", "0", "1", "2", "-v"}, std::string("\x01\x02\x00", 3)},
      {{"h2c_0", "write", "0", "x", "", "010"}, std::string("\x00\x00\x08", 3)},
      {{"h2c_0", "write", "0", "4294967296", "-4294967297"}, std::string("\xff\xff", 2)},
  };
  for (const auto& c : cases) {
    Parse parse = ParseArgs(c.args);
    ASSERT_EQ(parse.result, 1);
    ASSERT_NE(parsed.data, nullptr);
    EXPECT_EQ(parsed.direction, kDirectionWrite);
    EXPECT_EQ(DataBytes(), c.bytes);
    EXPECT_EQ(parsed.verbose, 0) << "DATA operands are never options";
  }
  EXPECT_EQ(ParseArgs({"user", "write", "0x10", "1"}).result, 1);
  EXPECT_EQ(parsed.address, 16u);
}

// A write without DATA is not a parse error. The buffer stays null, so code that uses the record
// must check it before reading from it.
TEST_F(CommandLine, WriteWithoutDataParses) {
  Parse parse = ParseArgs({"h2c_0", "write", "0"});
  EXPECT_EQ(parse.result, 1);
  EXPECT_EQ(parsed.data, nullptr);
  EXPECT_EQ(parse.printed.out, "");
}

// The parser itself allocates the write buffer, one byte per operand, and -v and -a affect it
// because they come before the first operand.
TEST_F(CommandLine, DataBufferAllocationIsVerboseAndAligned) {
  Parse parse = ParseArgs({"h2c_0", "write", "0", "-v", "-a", "64", "1", "2", "3"});
  ASSERT_EQ(parse.result, 1);
  EXPECT_EQ(parse.printed.out, "Allocating host-side buffer of size 3, aligned to 64 bytes\n");
  EXPECT_EQ((uintptr_t)parsed.data % 64, 0u);
}

// Zero passes, as it is also the value without -a. 0x80000000 has a single bit set and passes,
// which takes an unsigned 32-bit value. 3 and 6 have two bits set and are refused; the message
// prints the number in decimal, so 0x6 appears as 6.
TEST_F(CommandLine, AlignmentThatIsNoPowerOfTwoIsRefused) {
  const struct {
    const char* value;
    const char* refused_as;  // nullptr: accepted
  } cases[] = {
      {"0", nullptr},    {"1", nullptr}, {"2", nullptr},          {"3", "3"},
      {"4096", nullptr}, {"0x6", "6"},   {"0x80000000", nullptr}, {"4294967295", "4294967295"}};
  for (const auto& c : cases) {
    // -v and the one DATA operand are there on purpose: an allocation would print its line, so
    // empty output on a refused row shows that the check comes before the buffer is made.
    Parse parse = ParseArgs({"h2c_0", "write", "0", "-v", "-a", c.value, "1"});
    if (!c.refused_as) {
      EXPECT_EQ(parse.result, 1) << c.value;
      EXPECT_EQ(parse.printed.err, "") << c.value;
    } else {
      EXPECT_EQ(parse.result, 0) << c.value;
      EXPECT_EQ(parse.printed.err,
                std::string("Error: alignment ") + c.refused_as + " is not a power of two\n");
      // Nothing was allocated with it.
      EXPECT_EQ(parse.printed.out, "") << c.value;
      EXPECT_EQ(parsed.data, nullptr);
    }
  }
}

}  // namespace
