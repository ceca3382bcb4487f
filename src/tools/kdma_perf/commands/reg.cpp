// kdma_perf reg: the card's registers, words of a node at addresses
// aligned to their width, read, written, polled and dumped, by address or
// by the name a register map gives. Each word is one request of exactly
// its width. Everything the command line and the map say is checked
// before the card is touched. Status 0 done (a poll that matched), 1 a
// request that failed, a poll that ran out of time, an interruption, 2 a
// usage error or a set-up failure (a map that is wrong, an address that
// is not aligned or not named, a node that cannot be opened).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/clock_wait.h"
#include "core/discovery.h"
#include "core/register_word.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/result_files.h"
#include "report/units.h"
#include "sys/errors.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/commands/reg_map.h"
#include "tools/kdma_perf/commands/reg_report.h"
#include "tools/kdma_perf/commands/reg_state.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

using Json = ReportJson;

constexpr char kRegHelp[] =
    "kdma_perf reg: the card's registers, little-endian words of a node (user, control, or any "
    "node named) at addresses aligned to their width, one request of exactly the width each.\n"
    "Usage: kdma_perf reg ACTION ... (kdma_perf reg ACTION --help)\n"
    "Actions:\n"
    "  read NODE ADDR [--count N] [--width 1|2|4|8] [--map FILE]\n"
    "  write NODE ADDR VALUE [--width W] [--readback] [--map FILE]\n"
    "  write NODE REG.FIELD=VALUE --map FILE [--readback]\n"
    "  poll NODE ADDR --mask M --value V [--timeout 1s] [--every 100us] [--map FILE]\n"
    "  poll NODE REG.FIELD=VALUE --map FILE [--timeout 1s] [--every 100us]\n"
    "  dump NODE --map FILE [--compare SAVED.json]\n"
    "Every action takes --device N, --timeout, --json FILE, --log FILE [--fsync] and --quiet.\n"
    "On the simulated card: kdma_sim --reg user=0x10:1@300 -- perf reg poll user 0x10 --mask 1 "
    "--value 1\n";

constexpr char kRegNoAction[] = "reg needs its action: read, write, poll or dump";
constexpr char kRegUnknownAction[] = "reg has no action %s: expected read, write, poll or dump";

// The largest count of words one read shows.
constexpr uint64_t kRegLargestCount = 1u << 20;
// The least time limit of a poll's request on a simulated clock.
constexpr int32_t kRegSimulatedRequestLimitMs = 1000;
// A wait on a real clock is cut in slices this long, so that Ctrl-C ends
// a long --every at once.
constexpr int64_t kRegWaitSliceUs = 10000;

struct Reg {
  RegState state;
  CommandRun* run = nullptr;
  const Backend* backend = nullptr;
  char node_path[kMaxDevicePath] = "";
  NodeHandle handle = kNoNode;
  RequestWatch watch;
};

// ---- Command line -------------------------------------------------------------

// A time in microseconds: a bare number is milliseconds, as every
// command's --timeout is; with a unit, 100us, 200ms, 1s. `least` 1
// refuses 0.
CLI::Validator Microseconds(uint64_t least) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        double seconds = 0;
        uint64_t ms = 0;
        if (ParseDurationWithUnit(text, &seconds)) {
        } else if (ParseRegNumber(text, &ms) && ms <= (uint64_t)kPerfLongestSeconds * 1000) {
          seconds = (double)ms / 1000;
        } else {
          seconds = -1;
        }
        const double us = std::round(seconds * 1e6);
        if (!(us >= (double)least) || !(seconds <= kPerfLongestSeconds))
          return Formatted(
              "%s is not a time from %s to %.0f s (a number of ms, or with a unit: 100us, 200ms, "
              "1s)",
              text.c_str(), least ? "1 us" : "0", kPerfLongestSeconds);
        text = Formatted("%.0f", us);
        return std::string();
      },
      "");
}

CLI::Validator RegNumber(void) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint64_t value = 0;
        return ParseRegNumber(text, &value)
                   ? std::string()
                   : Formatted("%s is not a whole number (decimal, or 0x hex)", text.c_str());
      },
      "");
}

CLI::Validator Width(void) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint64_t value = 0;
        return ParseRegNumber(text, &value) && value <= 8 && RegisterWidthValid((uint32_t)value)
                   ? std::string()
                   : Formatted("%s is not a width of 1, 2, 4 or 8 bytes", text.c_str());
      },
      "");
}

void AddCommonRegOptions(CLI::App* app, RegSettings* s, bool poll) {
  app->add_option("--device", s->device,
                  "use device N of those found, counted from 0 (default: the last one)")
      ->check(Between(0, 2147483647))
      ->type_name("N");
  if (poll) {
    app->add_option("--timeout", s->timeout_us,
                    "give up when the word has not matched for this long, and the limit of each "
                    "request; ms, or with a unit: 100us, 200ms, 1s; 0 for none")
        ->transform(Microseconds(0))
        ->type_name("TIME")
        ->default_str("1s");
  } else {
    app->add_option("--timeout", s->timeout_us,
                    "time limit of each driver request: ms, or with a unit (100us, 1s); 0 for "
                    "none")
        ->transform(Microseconds(0))
        ->type_name("TIME")
        ->default_str("0");
  }
  app->add_option("--map", s->map_path, "the register map, a JSON file (see the README's Reg)")
      ->type_name("FILE");
  AddResultOptions(app, s, false);
  AddObserverOptions(app, s, false);
}

void AddWidthOption(CLI::App* app, RegSettings* s) {
  app->add_option("--width", s->width, "bytes a word: 1, 2, 4 or 8 (a map's register has its own)")
      ->check(Width())
      ->type_name("W")
      ->capture_default_str();
}

int ParseReg(int argc, char** argv, RegSettings* settings) {
  RegSettings& s = *settings;
  const std::string action = argc > 1 ? argv[1] : "";
  if (action.empty()) return UsageError(kRegNoAction);
  if (action == "-h" || action == "--help" || action == "-?" || action == "/?") {
    printf("%s", kRegHelp);
    return kPerfStatusPassed;
  }
  const std::string name = "kdma_perf reg " + action;
  CLI::App app("", name);
  SetUpCommandApp(&app);
  if (action == "read") {
    s.action = RegAction::kRead;
    app.description(
        "kdma_perf reg read: COUNT words from ADDR on, a line each: 0x00000010: 0x12345678, "
        "with a map's names and fields.");
    app.add_option("NODE", s.node, "the node: user, control, ...")->required()->type_name("");
    app.add_option("ADDR", s.address_text, "the address (0x hex), or a register's name")
        ->required()
        ->type_name("");
    app.add_option("--count", s.count, "words to read, one after another")
        ->check(Between(1, kRegLargestCount))
        ->type_name("N")
        ->capture_default_str();
    AddWidthOption(&app, &s);
  } else if (action == "write") {
    s.action = RegAction::kWrite;
    app.description(
        "kdma_perf reg write: one word written: 0x00000010 <- 0x00000001; REG.FIELD=VALUE reads "
        "the register, changes the field and writes it.");
    app.add_option("NODE", s.node, "the node: user, control, ...")->required()->type_name("");
    app.add_option("ADDR", s.address_text, "the address, a register's name, or REG.FIELD=VALUE")
        ->required()
        ->type_name("");
    app.add_option("VALUE", s.value_text, "the word (0x hex)")->type_name("");
    app.add_flag("--readback", s.readback, "read the word after writing it");
    AddWidthOption(&app, &s);
  } else if (action == "poll") {
    s.action = RegAction::kPoll;
    s.timeout_us = 1000000;
    app.description(
        "kdma_perf reg poll: reads the word until (word & MASK) == VALUE: status 0 and the "
        "time it took, 1 when --timeout ran out (or Ctrl-C), saying the last value.");
    app.add_option("NODE", s.node, "the node: user, control, ...")->required()->type_name("");
    app.add_option("ADDR", s.address_text, "the address, a register's name, or REG.FIELD=VALUE")
        ->required()
        ->type_name("");
    app.add_option("--mask", s.mask_text, "the bits looked at (default: all)")
        ->check(RegNumber())
        ->type_name("M");
    app.add_option("--value", s.want_text, "what they must be")->check(RegNumber())->type_name("V");
    app.add_option("--every", s.every_us,
                   "the time between two reads: ms, or with a unit (100us, 10ms); on a "
                   "simulated clock it passes at once")
        ->transform(Microseconds(1))
        ->type_name("TIME")
        ->default_str("100us");
    AddWidthOption(&app, &s);
  } else if (action == "dump") {
    s.action = RegAction::kDump;
    app.description(
        "kdma_perf reg dump: every register of the map, its fields decoded; --json saves the "
        "dump, --compare says what differs from a saved one.");
    app.add_option("NODE", s.node, "the node: user, control, ...")->required()->type_name("");
    app.add_option("--compare", s.compare_path, "a saved dump (the --json of a reg dump)")
        ->type_name("SAVED");
  } else {
    return UsageError(Formatted(kRegUnknownAction, action.c_str()));
  }
  AddCommonRegOptions(&app, &s, s.action == RegAction::kPoll);
  int parsed = ParseCommandApp(&app, argc - 1, argv + 1);
  if (parsed != kPerfGoOn) return parsed;
  s.width_given = s.action != RegAction::kDump && app.count("--width") > 0;
  if (s.action == RegAction::kDump && s.map_path.empty())
    return UsageError("dump needs --map FILE: the registers to dump");
  s.timeout_ms = (int32_t)std::min<uint64_t>((s.timeout_us + 999) / 1000, 2147483647);
  return kPerfGoOn;
}

// ---- Resolving the command line against the map ------------------------------

// ADDR as a number or a register's name, and the word's width.
bool ResolveAddress(RegState* st, const std::string& text, std::string* cause) {
  const RegSettings& s = st->settings;
  uint64_t address = 0;
  if (ParseRegNumber(text, &address)) {
    st->address = address;
    st->reg = st->has_map ? RegisterAt(st->map, address) : nullptr;
    st->width = s.width;
    // A register of the map at the address is read at its own width.
    if (st->reg && !s.width_given) st->width = st->reg->width;
  } else {
    if (!st->has_map) {
      *cause = Formatted(
          "ADDR %s is not a number (decimal, or 0x hex); a register's name needs --map FILE",
          text.c_str());
      return false;
    }
    st->reg = FindRegister(st->map, text);
    if (!st->reg) {
      *cause = Formatted("the map %s has no register %s", st->map.path.c_str(), text.c_str());
      return false;
    }
    st->address = st->reg->offset;
    st->width = st->reg->width;
  }
  if (st->reg && s.width_given && s.width != st->reg->width) {
    *cause = Formatted("--width %u: register %s is %u bytes wide", s.width, st->reg->name.c_str(),
                       st->reg->width);
    return false;
  }
  if (st->address % st->width != 0) {
    *cause = Formatted("address %s is not aligned to the %u-byte width of its word",
                       RegAddressText(st->address).c_str(), st->width);
    return false;
  }
  return true;
}

// REG.FIELD=VALUE: the register, its field and the field's value.
bool ResolveField(RegState* st, std::string* cause) {
  const std::string& text = st->settings.address_text;
  const size_t dot = text.find('.'), equals = text.find('=');
  if (!st->has_map) {
    *cause = text + ": a register's field needs --map FILE";
    return false;
  }
  if (dot == std::string::npos || equals == std::string::npos || equals < dot) {
    *cause = text + " is not REG.FIELD=VALUE";
    return false;
  }
  if (!ResolveAddress(st, text.substr(0, dot), cause)) return false;
  const std::string name = text.substr(dot + 1, equals - dot - 1);
  st->field = FindField(*st->reg, name);
  if (!st->field) {
    *cause = Formatted("register %s has no field %s", st->reg->name.c_str(), name.c_str());
    return false;
  }
  const std::string value = text.substr(equals + 1);
  if (!FieldValueOf(*st->field, value, &st->value)) {
    *cause = Formatted("%s.%s=%s: the value is none of its names, nor a number from 0 to 0x%llx",
                       st->reg->name.c_str(), name.c_str(), value.c_str(),
                       (unsigned long long)(FieldMask(*st->field) >> st->field->low));
    return false;
  }
  return true;
}

// What a write may do to the register, before the card is touched.
bool CheckWrite(RegState* st, std::string* cause) {
  const RegDef* reg = st->reg;
  if (!reg) return true;
  const std::string name = reg->name;
  if (reg->access == RegAccess::kReadOnly) {
    *cause = "register " + name + " is read-only";
    return false;
  }
  if (!st->field) return true;
  if (st->field->access == RegAccess::kReadOnly) {
    *cause = "field " + name + "." + st->field->name + " is read-only";
    return false;
  }
  if (reg->access == RegAccess::kWriteOneToClear) {
    *cause = "register " + name +
             " is write-1-to-clear: writing back what was read would clear every bit set; "
             "write the word with the bits to clear";
    return false;
  }
  if (reg->access == RegAccess::kWriteOnly) {
    *cause = "register " + name +
             " is write-only: its fields cannot be read to change one; "
             "write the word";
    return false;
  }
  return true;
}

bool Prepare(void* command, CommandRun*, std::string* cause) {
  RegState* st = &((Reg*)command)->state;
  const RegSettings& s = st->settings;
  if (!s.map_path.empty()) {
    if (!LoadRegMap(s.map_path, &st->map, cause)) return false;
    st->has_map = true;
  }
  if (!s.compare_path.empty() && !LoadSavedDump(s.compare_path, &st->saved, cause)) return false;
  if (s.action == RegAction::kDump) return true;
  const bool field_form = s.address_text.find('=') != std::string::npos;
  if (field_form && s.action == RegAction::kRead) {
    *cause = s.address_text + ": read takes an address or a register's name";
    return false;
  }
  if (field_form ? !ResolveField(st, cause) : !ResolveAddress(st, s.address_text, cause))
    return false;
  const uint64_t mask = RegisterWidthMask(st->width);
  if (s.action == RegAction::kRead && st->address + (s.count - 1) * st->width < st->address) {
    *cause = "the words run past the end of the address space";
    return false;
  }
  if (s.action == RegAction::kWrite) {
    if (field_form != s.value_text.empty()) {
      *cause = field_form ? "REG.FIELD=VALUE takes no VALUE after it"
                          : "write needs its VALUE, or REG.FIELD=VALUE";
      return false;
    }
    if (!field_form && (!ParseRegNumber(s.value_text, &st->value) || (st->value & ~mask))) {
      *cause =
          Formatted("VALUE %s is not a number that fits %u bytes", s.value_text.c_str(), st->width);
      return false;
    }
    return CheckWrite(st, cause);
  }
  if (s.action == RegAction::kPoll) {
    if (st->reg && !Readable(st->reg->access)) {
      *cause = "register " + st->reg->name + " is write-only: it cannot be polled";
      return false;
    }
    if (field_form) {
      if (!s.mask_text.empty() || !s.want_text.empty()) {
        *cause = "REG.FIELD=VALUE says the mask and the value: no --mask or --value with it";
        return false;
      }
      st->mask = FieldMask(*st->field);
      st->want = st->value << st->field->low;
      return true;
    }
    if (s.want_text.empty()) {
      *cause = "poll needs --value V (and --mask M), or REG.FIELD=VALUE";
      return false;
    }
    st->mask = mask;
    if (!s.mask_text.empty()) ParseRegNumber(s.mask_text, &st->mask);
    ParseRegNumber(s.want_text, &st->want);
    if ((st->mask & ~mask) || (st->want & ~st->mask)) {
      *cause = Formatted("--mask %s and --value %s must fit %u bytes, the value within the mask",
                         s.mask_text.empty() ? "(all)" : s.mask_text.c_str(), s.want_text.c_str(),
                         st->width);
      return false;
    }
  }
  return true;
}

// ---- The run ------------------------------------------------------------------

// A request that did not succeed: kept for the conclusion; false.
bool Failed(Reg* r, const RegisterAccess& access, uint64_t address, uint32_t width, bool write) {
  RegState& st = r->state;
  // One the run's stop kept from being made, or its interrupt cut short,
  // says nothing of the card.
  if (access.stopped || (access.taken && !TimedOut(&r->watch))) return false;
  st.failure = access;
  st.failed = true;
  st.failed_write = write;
  st.failed_address = address;
  st.failed_width = width;
  return false;
}

bool ReadWord(Reg* r, uint64_t address, uint32_t width, uint64_t* value) {
  r->state.at_address = address;
  RegisterAccess access = ReadRegister(*r->backend, r->handle, &r->watch, address, width, value);
  return access.ok || Failed(r, access, address, width, false);
}

bool WriteWord(Reg* r, uint64_t address, uint32_t width, uint64_t value) {
  r->state.at_address = address;
  RegisterAccess access = WriteRegister(*r->backend, r->handle, &r->watch, address, width, value);
  return access.ok || Failed(r, access, address, width, true);
}

bool Stopping(const Reg& r) { return StopRequested(r.run->guard); }

// One word read and shown.
bool ReadAndShow(Reg* r, uint64_t address, uint32_t width, const RegDef* reg) {
  RegReading reading;
  reading.address = address;
  reading.width = width;
  reading.reg = reg;
  if (!reg || Readable(reg->access)) {
    if (Stopping(*r) || !ReadWord(r, address, width, &reading.value)) return false;
    reading.read = true;
  }
  r->state.readings.push_back(reading);
  PrintTo(r->run->human, "%s", RegWordLine(reading).c_str());
  FlushHuman(r->run);
  return true;
}

void RunRead(Reg* r) {
  RegState& st = r->state;
  for (uint64_t i = 0; i < st.settings.count; i++) {
    const uint64_t address = st.address + i * st.width;
    // Past the first, a word at a register's offset of the width read is
    // that register.
    const RegDef* reg = i == 0 ? st.reg : st.has_map ? RegisterAt(st.map, address) : nullptr;
    if (reg && reg->width != st.width) reg = nullptr;
    if (!ReadAndShow(r, address, st.width, reg)) return;
  }
}

void RunWrite(Reg* r) {
  RegState& st = r->state;
  uint64_t word = st.value;
  if (st.field) {
    uint64_t now = 0;
    if (Stopping(*r) || !ReadWord(r, st.address, st.width, &now)) return;
    word = (now & ~FieldMask(*st.field)) | (st.value << st.field->low);
  }
  if (Stopping(*r) || !WriteWord(r, st.address, st.width, word)) return;
  st.wrote = true;
  st.written = word;
  PrintTo(r->run->human, "%s", RegWriteLine(st).c_str());
  FlushHuman(r->run);
  if (!st.settings.readback) return;
  RegReading reading;
  if (Stopping(*r) || !ReadWord(r, st.address, st.width, &reading.value)) return;
  st.read_back = true;
  st.read_back_value = reading.value;
  reading.address = st.address;
  reading.width = st.width;
  reading.reg = st.reg;
  reading.read = true;
  st.readings.push_back(reading);
  PrintTo(r->run->human, "%s", RegWordLine(reading).c_str());
  FlushHuman(r->run);
}

// Lets `ticks` pass, a slice at a time on a real clock: false when the
// run is stopping.
bool Wait(Reg* r, int64_t ticks, int64_t slice) {
  while (ticks > 0) {
    if (Stopping(*r)) return false;
    const int64_t step = ticks < slice ? ticks : slice;
    PassTime(*r->backend, step);
    ticks -= step;
  }
  return !Stopping(*r);
}

void RunPoll(Reg* r) {
  RegState& st = r->state;
  const Backend& backend = *r->backend;
  const double frequency = (double)CounterFrequency(backend);
  const double per_us = frequency / 1e6;
  const int64_t every = (int64_t)((double)st.settings.every_us * per_us);
  const int64_t limit = (int64_t)((double)st.settings.timeout_us * per_us);
  const int64_t slice = (int64_t)((double)kRegWaitSliceUs * per_us);
  const int64_t start = ReadCounter(backend);
  while (!Stopping(*r)) {
    uint64_t value = 0;
    if (!ReadWord(r, st.address, st.width, &value)) return;
    const int64_t elapsed = ReadCounter(backend) - start;
    st.reads++;
    st.have_last = true;
    st.last = value;
    st.elapsed_us = (double)elapsed / per_us;
    if ((value & st.mask) == st.want) {
      st.matched = true;
      return;
    }
    if (st.settings.timeout_us > 0 && elapsed >= limit) {
      st.poll_timed_out = true;
      return;
    }
    int64_t wait = every;
    if (st.settings.timeout_us > 0 && limit - elapsed < wait) wait = limit - elapsed;
    if (!Wait(r, wait, slice)) break;
  }
  // Stopped: the last value, as long as the poll has gone on.
  st.elapsed_us = (double)(ReadCounter(backend) - start) / per_us;
}

void RunDump(Reg* r) {
  RegState& st = r->state;
  for (const RegDef& reg : st.map.registers)
    if (!ReadAndShow(r, reg.offset, reg.width, &reg)) return;
  if (!st.settings.compare_path.empty()) st.changes = CompareDump(st);
}

void RunAction(Reg* r) {
  WatchThisThread(r->run->guard, &r->watch, *r->backend,
                  r->state.settings.action == RegAction::kWrite, r->node_path);
  switch (r->state.settings.action) {
    case RegAction::kRead:
      RunRead(r);
      break;
    case RegAction::kWrite:
      RunWrite(r);
      break;
    case RegAction::kPoll:
      RunPoll(r);
      break;
    case RegAction::kDump:
      RunDump(r);
      break;
  }
  UnwatchThisThread(r->run->guard, &r->watch);
}

bool Open(void* command, CommandRun* run, std::string* cause) {
  Reg* r = (Reg*)command;
  r->backend = run->backend;
  // Each word is positioned for itself.
  r->handle = OpenCommandNode(run, &r->watch, r->state.settings.node, false, r->node_path, cause);
  return r->handle != kNoNode;
}

void Run(void* command, CommandRun*) {
  Reg* r = (Reg*)command;
  std::thread worker([r] { RunAction(r); });
  worker.join();
}

int Conclude(void* command, CommandRun* run, bool stuck) {
  Reg* r = (Reg*)command;
  RegState& st = r->state;
  const RunGuard& guard = *run->guard;
  st.stuck = stuck;
  FILE* human = run->human;
  if (st.failed) {
    const std::string text = RegFailureText(st, st.settings.timeout_ms, guard.timed_out.load());
    PrintError(human, "Error: %s\n", text.c_str());
    if (Observed(run->observer)) {
      ReportJson fields = ReportJson::object();
      fields["node"] = st.settings.node;
      fields["address"] = st.failed_address;
      fields["message"] = text;
      ObserveLine(&run->observer, "failure", fields);
    }
    return kPerfStatusFailed;
  }
  if (st.settings.action == RegAction::kPoll) {
    if (st.matched) {
      PrintTo(human, "%s", RegPollMatchedLine(st).c_str());
      return kPerfStatusPassed;
    }
    if (st.poll_timed_out) {
      PrintError(human, "Error: %s\n", RegPollStayedText(st).c_str());
      return kPerfStatusFailed;
    }
    if (guard.interrupted.load() || stuck || guard.timed_out.load())
      PrintError(human, "Interrupted: %s\n", RegPollInterruptedText(st).c_str());
    return kPerfStatusFailed;
  }
  if (guard.interrupted.load() || stuck || guard.timed_out.load()) {
    PrintError(human, "Interrupted at %s\n", RegAddressText(st.at_address).c_str());
    return kPerfStatusFailed;
  }
  if (run->output_closed.load()) return kPerfStatusFailed;
  if (!st.settings.compare_path.empty()) PrintTo(human, "%s", RegChangeLines(st).c_str());
  return kPerfStatusPassed;
}

std::vector<ResultDocument> Documents(void* command, CommandRun* run) {
  const Reg* r = (const Reg*)command;
  const RegSettings& s = r->state.settings;
  if (s.json.empty()) return {};
  return {
      {s.json, DocumentText(DocumentRunOf(*run, "reg"), RegJsonBody(r->state, *run), run->status)}};
}

void Close(void* command) {
  Reg* r = (Reg*)command;
  if (r->handle != kNoNode) r->backend->close(r->handle);
}

ReportJson SettingsJson(void* command) {
  const Reg* r = (const Reg*)command;
  return RegJsonBody(r->state, *r->run)["settings"];
}

// The document's findings, without what the start line said.
ReportJson SummaryJson(void* command, CommandRun* run) {
  const ReportJson document = RegJsonBody(((const Reg*)command)->state, *run);
  ReportJson summary = ReportJson::object();
  for (const char* key :
       {"registers", "written", "poll", "changed", "failure", "interrupted", "timed_out", "stuck"})
    summary[key] = document[key];
  return summary;
}

const CommandSteps kRegSteps = {Prepare,   Open,  nullptr,      Run,         Conclude,
                                Documents, Close, SettingsJson, SummaryJson, nullptr};

}  // namespace

int PerfRegMain(int argc, char** argv, const Backend& backend) {
  Reg r;
  int parsed = ParseReg(argc, argv, &r.state.settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  RegSettings& s = r.state.settings;
  // A poll's time on the card's own clock passes in no real time, while
  // each request's limit is real time: there it is at least the limit a
  // request has on a loaded machine, not the poll's few microseconds.
  if (s.action == RegAction::kPoll && s.timeout_ms > 0 && ClockSimulated(backend))
    s.timeout_ms = std::max(s.timeout_ms, kRegSimulatedRequestLimitMs);
  s.command_line = CommandLineText(argc, argv);
  s.command_words = CommandLineWords(argc, argv);
  CommandRun run;
  run.backend = &backend;
  run.settings = &s;
  run.command_name = "reg";
  run.documents_on_standard_output = s.json == "-";
  r.run = &run;
  return RunCommand(kRegSteps, &r, &run);
}
