#include "tools/kdma_perf/commands/reg_report.h"

#include <cstdio>

#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"

namespace {

using Json = ReportJson;

const char* ActionName(RegAction action) {
  switch (action) {
    case RegAction::kRead:
      return "read";
    case RegAction::kWrite:
      return "write";
    case RegAction::kPoll:
      return "poll";
    case RegAction::kDump:
      return "dump";
  }
  return "read";
}

// "  STATUS  ready=0 count=0x34", or nothing without a register.
std::string NamedPart(const RegDef* reg, bool decoded, uint64_t value) {
  if (!reg) return "";
  std::string text = "  " + reg->name;
  const std::string fields = decoded ? DecodedFields(*reg, value) : "";
  return fields.empty() ? text : text + "  " + fields;
}

// A bit as 0 or 1, a wider field in hex.
std::string FieldText(const RegField& field, uint64_t value) {
  return Formatted(field.high == field.low ? "%llu" : "0x%llx", (unsigned long long)value);
}

std::string Condition(const RegState& s) {
  return Formatted("(mask %s, want %s)", RegValueText(s.mask, s.width).c_str(),
                   RegValueText(s.want, s.width).c_str());
}

std::string ReadsText(uint64_t reads) {
  return Formatted("%llu read%s", (unsigned long long)reads, reads == 1 ? "" : "s");
}

Json FieldsJson(const RegDef* reg, uint64_t value) {
  if (!reg || reg->fields.empty()) return Json();
  Json fields = Json::object();
  for (const RegField& field : reg->fields) fields[field.name] = FieldOf(field, value);
  return fields;
}

Json ReadingJson(const RegReading& r) {
  Json one = Json::object();
  one["address"] = r.address;
  one["name"] = r.reg ? Json(r.reg->name) : Json();
  one["width"] = r.width;
  one["value"] = r.read ? Json(r.value) : Json();
  one["fields"] = r.read ? FieldsJson(r.reg, r.value) : Json();
  return one;
}

Json SettingsJson(const RegState& state) {
  const RegSettings& s = state.settings;
  Json settings = Json::object();
  const bool dump = s.action == RegAction::kDump;
  settings["address"] = dump ? Json() : Json(state.address);
  settings["register"] = state.reg && !dump ? Json(state.reg->name) : Json();
  settings["field"] = state.field ? Json(state.field->name) : Json();
  settings["width"] = dump ? Json() : Json(state.width);
  settings["count"] = s.action == RegAction::kRead ? Json(s.count) : Json();
  settings["value"] = s.action == RegAction::kWrite ? Json(state.value) : Json();
  settings["readback"] = s.readback;
  settings["mask"] = s.action == RegAction::kPoll ? Json(state.mask) : Json();
  settings["want"] = s.action == RegAction::kPoll ? Json(state.want) : Json();
  settings["every_us"] = s.action == RegAction::kPoll ? Json(s.every_us) : Json();
  settings["poll_timeout_us"] = s.action == RegAction::kPoll ? Json(s.timeout_us) : Json();
  settings["map"] = TextOrNull(s.map_path);
  settings["compare"] = TextOrNull(s.compare_path);
  settings["device"] = DeviceIndexJson(s);
  settings["timeout_ms"] = s.timeout_ms;
  return settings;
}

}  // namespace

std::string RegAddressText(uint64_t address) {
  return Formatted("0x%08llx", (unsigned long long)address);
}

std::string RegValueText(uint64_t value, uint32_t width) {
  return Formatted("0x%0*llx", (int)(2 * width), (unsigned long long)value);
}

std::string RegDurationText(uint64_t us) {
  if (us > 0 && us % 1000000 == 0) return Formatted("%llu s", (unsigned long long)(us / 1000000));
  if (us > 0 && us % 1000 == 0) return Formatted("%llu ms", (unsigned long long)(us / 1000));
  return Formatted("%llu us", (unsigned long long)us);
}

std::string RegWordLine(const RegReading& r) {
  if (!r.read)
    return RegAddressText(r.address) + ": write-only" + NamedPart(r.reg, false, 0) + "\n";
  return RegAddressText(r.address) + ": " + RegValueText(r.value, r.width) +
         NamedPart(r.reg, true, r.value) + "\n";
}

std::string RegWriteLine(const RegState& s) {
  return RegAddressText(s.address) + " <- " + RegValueText(s.written, s.width) +
         NamedPart(s.reg, s.reg && Readable(s.reg->access), s.written) + "\n";
}

std::string RegPollMatchedLine(const RegState& s) {
  return RegAddressText(s.address) + ": " + RegValueText(s.last, s.width) +
         Formatted(" after %llu us (%s)", (unsigned long long)s.elapsed_us,
                   ReadsText(s.reads).c_str()) +
         NamedPart(s.reg, true, s.last) + "\n";
}

std::string RegPollStayedText(const RegState& s) {
  return RegAddressText(s.address) + " stayed " + RegValueText(s.last, s.width) + " " +
         Condition(s) + " for " + RegDurationText(s.settings.timeout_us) + " (" +
         ReadsText(s.reads) + ")";
}

std::string RegPollInterruptedText(const RegState& s) {
  if (!s.have_last) return RegAddressText(s.address) + " before its first read " + Condition(s);
  return RegAddressText(s.address) + " was " + RegValueText(s.last, s.width) + " " + Condition(s) +
         Formatted(" after %llu us (%s)", (unsigned long long)s.elapsed_us,
                   ReadsText(s.reads).c_str());
}

std::string RegFailureText(const RegState& s, int32_t timeout_ms, bool timed_out) {
  const RegisterAccess& a = s.failure;
  const std::string at = RegAddressText(s.failed_address);
  const uint32_t width = s.failed_width;
  if (a.failed == RegisterStep::kPosition)
    return Formatted("positioning %s at %s failed with error %lu%s", s.settings.node.c_str(),
                     at.c_str(), (unsigned long)a.error, ErrorMeaningNote(a.error).c_str());
  const char* what = s.failed_write ? "write" : "read";
  if (a.taken && timed_out)
    return Formatted("the %s of %s ran over the %d ms limit and was cancelled", what, at.c_str(),
                     timeout_ms);
  if (a.error != 0)
    return Formatted("the %s of %s failed with error %lu%s", what, at.c_str(),
                     (unsigned long)a.error, ErrorMeaningNote(a.error).c_str());
  if (a.bytes > width)
    return Formatted("the %s of %s: the driver reported %u bytes for a request of %u", what,
                     at.c_str(), a.bytes, width);
  return Formatted("the %s of %s ended short after %u of %u bytes", what, at.c_str(), a.bytes,
                   width);
}

bool LoadSavedDump(const std::string& path, std::vector<SavedRegister>* saved, std::string* cause) {
  std::string text;
  if (!ReadRegFile(path, "the saved dump", &text, cause)) return false;
  Json doc = Json::parse(text, nullptr, false);
  const char* expected = "expected the --json document of a reg dump";
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("registers") ||
      !doc["registers"].is_array()) {
    *cause = "the saved dump " + path + " is not one: " + expected;
    return false;
  }
  saved->clear();
  for (const Json& r : doc["registers"]) {
    if (!r.is_object() || !r.contains("name") || !r["name"].is_string() || !r.contains("value") ||
        !r.contains("address") || !r["address"].is_number_unsigned()) {
      *cause = "the saved dump " + path + " is not one: " + expected;
      return false;
    }
    if (!r["value"].is_number_unsigned()) continue;  // not read: nothing to compare
    saved->push_back(
        {r["name"].get<std::string>(), r["address"].get<uint64_t>(), r["value"].get<uint64_t>()});
  }
  return true;
}

std::vector<RegChange> CompareDump(const RegState& state) {
  std::vector<RegChange> changes;
  for (const RegReading& r : state.readings) {
    if (!r.read || !r.reg) continue;
    for (const SavedRegister& saved : state.saved)
      if (saved.name == r.reg->name && saved.value != r.value)
        changes.push_back({r.reg, saved.value, r.value});
  }
  return changes;
}

std::string RegChangeLines(const RegState& s) {
  std::string text =
      Formatted("changed since %s: %llu of %llu registers\n", s.settings.compare_path.c_str(),
                (unsigned long long)s.changes.size(), (unsigned long long)s.readings.size());
  for (const RegChange& c : s.changes) {
    text += "  " + RegAddressText(c.reg->offset) + "  " + c.reg->name + "  " +
            RegValueText(c.saved, c.reg->width) + " -> " + RegValueText(c.value, c.reg->width);
    for (const RegField& field : c.reg->fields) {
      uint64_t was = FieldOf(field, c.saved), now = FieldOf(field, c.value);
      if (was != now)
        text += "  " + field.name + " " + FieldText(field, was) + " -> " + FieldText(field, now);
    }
    text += "\n";
  }
  return text;
}

ReportJson RegJsonBody(const RegState& state, const CommandRun& run) {
  const RegSettings& s = state.settings;
  Json doc = Json::object();
  doc["node"] = s.node;
  doc["action"] = ActionName(s.action);
  doc["settings"] = SettingsJson(state);
  Json registers = Json::array();
  for (const RegReading& r : state.readings) registers.push_back(ReadingJson(r));
  doc["registers"] = registers;
  Json written = Json();
  if (state.wrote) {
    written = Json::object();
    written["address"] = state.address;
    written["value"] = state.written;
    written["read_back"] = state.read_back ? Json(state.read_back_value) : Json();
  }
  doc["written"] = written;
  Json poll = Json();
  if (s.action == RegAction::kPoll) {
    poll = Json::object();
    poll["matched"] = state.matched;
    poll["reads"] = state.reads;
    poll["elapsed_us"] = state.elapsed_us;
    poll["value"] = state.have_last ? Json(state.last) : Json();
  }
  doc["poll"] = poll;
  Json changed = Json();
  if (!s.compare_path.empty() && run.concluded) {
    changed = Json::array();
    for (const RegChange& c : state.changes) {
      Json one = Json::object();
      one["name"] = c.reg->name;
      one["address"] = c.reg->offset;
      one["saved"] = c.saved;
      one["value"] = c.value;
      changed.push_back(one);
    }
  }
  doc["changed"] = changed;
  doc["failure"] =
      state.failed
          ? Json(RegFailureText(state, s.timeout_ms, run.guard && run.guard->timed_out.load()))
          : Json();
  doc["interrupted"] = run.guard ? run.guard->interrupted.load() : false;
  doc["timed_out"] = state.poll_timed_out || (run.guard && run.guard->timed_out.load());
  doc["stuck"] = state.stuck;
  doc["error"] = TextOrNull(run.error);
  return doc;
}
