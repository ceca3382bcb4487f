#include "tools/kdma_perf/commands/reg_map.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/register_word.h"
#include "report/json.h"
#include "sys/sys.h"
#include "tools/kdma_perf/perf_console.h"

namespace {

using Json = ReportJson;

// What is wrong and where: the checks stop at the first error.
struct MapError {
  std::string path;
  const std::string* text = nullptr;
  std::string* cause = nullptr;
};

// 1 for the first line.
size_t LineOf(const std::string& text, size_t position) {
  size_t line = 1;
  for (size_t i = 0; i < position && i < text.size(); i++) line += text[i] == '\n';
  return line;
}

// Where `"name": "NAME"` stands, from `from` on; npos when nowhere. A
// light scan: what the JSON parser keeps of a document has no positions.
size_t NamePosition(const std::string& text, const std::string& name, size_t from) {
  const std::string key = "\"name\"", value = "\"" + name + "\"";
  for (size_t at = text.find(key, from); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t next = text.find_first_not_of(" \t\r\n", at + key.size());
    if (next == std::string::npos || text[next] != ':') continue;
    next = text.find_first_not_of(" \t\r\n", next + 1);
    if (next != std::string::npos && text.compare(next, value.size(), value) == 0) return at;
  }
  return std::string::npos;
}

bool IsName(const std::string& name) {
  if (name.empty() || !(isalpha((unsigned char)name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(isalnum((unsigned char)c) || c == '_')) return false;
  return true;
}

// The register's place: its index from 1, its name once known, its line
// once found (past the first `skip` registers of that name).
std::string RegisterPlace(const MapError& where, size_t index, const std::string& name, size_t skip,
                          size_t* position) {
  std::string place = Formatted("register %llu", (unsigned long long)index + 1);
  if (!IsName(name)) return place;
  place += " (" + name + ")";
  size_t at = NamePosition(*where.text, name, 0);
  for (; skip > 0 && at != std::string::npos; skip--) at = NamePosition(*where.text, name, at + 1);
  if (at != std::string::npos) {
    *position = at;
    place = Formatted("line %llu, ", (unsigned long long)LineOf(*where.text, at)) + place;
  }
  return place;
}

bool Fail(const MapError& where, const std::string& place, const std::string& what) {
  *where.cause = "map " + where.path + (place.empty() ? "" : ", " + place) + ": " + what;
  return false;
}

// A number of the map: a JSON whole number, or a string of one (decimal
// or 0x hex), which JSON cannot write in hex.
bool NumberOf(const Json& value, uint64_t* number) {
  if (value.is_number_unsigned()) {
    *number = value.get<uint64_t>();
    return true;
  }
  if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) return false;
    *number = (uint64_t)value.get<int64_t>();
    return true;
  }
  return value.is_string() && ParseRegNumber(value.get<std::string>(), number);
}

bool AccessOf(const Json& value, RegAccess* access) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  for (RegAccess a : {RegAccess::kReadOnly, RegAccess::kReadWrite, RegAccess::kWriteOnly,
                      RegAccess::kWriteOneToClear})
    if (text == RegAccessName(a)) {
      *access = a;
      return true;
    }
  return false;
}

// "7:4", "3", or 3.
bool BitsOf(const Json& value, uint32_t* low, uint32_t* high) {
  uint64_t a = 0, b = 0;
  if (value.is_number_unsigned()) {
    a = b = value.get<uint64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
      if (!ParseRegNumber(text, &a)) return false;
      b = a;
    } else if (!ParseRegNumber(text.substr(0, colon), &a) ||
               !ParseRegNumber(text.substr(colon + 1), &b)) {
      return false;
    }
  } else {
    return false;
  }
  if (a < b || a > 63) return false;
  *high = (uint32_t)a;
  *low = (uint32_t)b;
  return true;
}

std::string KeyNotKnown(const std::string& key, const char* known) {
  return "unknown key \"" + key + "\" (known: " + known + ")";
}

bool ParseField(const MapError& where, const std::string& place, const RegDef& reg, size_t index,
                const Json& item, RegField* field) {
  std::string at = place + Formatted(", field %llu", (unsigned long long)index + 1);
  if (!item.is_object()) return Fail(where, at, "a field is an object");
  for (auto it = item.begin(); it != item.end(); ++it)
    if (it.key() != "name" && it.key() != "bits" && it.key() != "access" &&
        it.key() != "description" && it.key() != "values")
      return Fail(where, at, KeyNotKnown(it.key(), "name, bits, access, description, values"));
  if (!item.contains("name") || !item["name"].is_string() ||
      !IsName(item["name"].get<std::string>()))
    return Fail(where, at, "\"name\" must be a name of letters, digits and _");
  field->name = item["name"].get<std::string>();
  at += " (" + field->name + ")";
  if (FindField(reg, field->name)) return Fail(where, at, "a second field of that name");
  if (!item.contains("bits") || !BitsOf(item["bits"], &field->low, &field->high))
    return Fail(where, at, "\"bits\" must be a bit (\"3\") or a range high:low (\"7:4\")");
  if (field->high >= 8 * reg.width)
    return Fail(where, at,
                Formatted("bits %u:%u are past the register's %u bits", field->high, field->low,
                          8 * reg.width));
  for (const RegField& other : reg.fields)
    if (field->low <= other.high && other.low <= field->high)
      return Fail(where, at, "its bits overlap those of field " + other.name);
  field->access = reg.access;
  if (item.contains("access") && !AccessOf(item["access"], &field->access))
    return Fail(where, at, "\"access\" must be ro, rw, wo or w1c");
  if (item.contains("description")) {
    if (!item["description"].is_string()) return Fail(where, at, "\"description\" is a string");
    field->description = item["description"].get<std::string>();
  }
  if (!item.contains("values")) return true;
  const Json& values = item["values"];
  if (!values.is_object())
    return Fail(where, at, "\"values\" is an object of names and numbers: {\"idle\": 0}");
  const uint64_t largest = FieldMask(*field) >> field->low;
  for (auto it = values.begin(); it != values.end(); ++it) {
    uint64_t number = 0;
    if (!IsName(it.key())) return Fail(where, at, "the value name \"" + it.key() + "\" is no name");
    if (!NumberOf(it.value(), &number) || number > largest)
      return Fail(where, at,
                  Formatted("the value %s must be a number from 0 to 0x%llx", it.key().c_str(),
                            (unsigned long long)largest));
    field->values.push_back({it.key(), number});
  }
  return true;
}

bool ParseRegister(const MapError& where, const RegMap& map, size_t index, const Json& item,
                   RegDef* reg) {
  const std::string name = item.is_object() && item.contains("name") && item["name"].is_string()
                               ? item["name"].get<std::string>()
                               : std::string();
  size_t position = 0;
  const std::string place =
      RegisterPlace(where, index, name, FindRegister(map, name) ? 1 : 0, &position);
  if (!item.is_object()) return Fail(where, place, "a register is an object");
  for (auto it = item.begin(); it != item.end(); ++it)
    if (it.key() != "name" && it.key() != "offset" && it.key() != "width" && it.key() != "access" &&
        it.key() != "reset" && it.key() != "description" && it.key() != "fields")
      return Fail(where, place,
                  KeyNotKnown(it.key(), "name, offset, width, access, reset, description, fields"));
  if (!IsName(name)) return Fail(where, place, "\"name\" must be a name of letters, digits and _");
  reg->name = name;
  if (FindRegister(map, name)) return Fail(where, place, "a second register of that name");
  if (!item.contains("offset") || !NumberOf(item["offset"], &reg->offset))
    return Fail(where, place, "\"offset\" must be a whole number (decimal, or \"0x\" hex)");
  uint64_t width = 4;
  if (item.contains("width") &&
      (!NumberOf(item["width"], &width) || !RegisterWidthValid((uint32_t)width) || width > 8))
    return Fail(where, place, "\"width\" must be 1, 2, 4 or 8 bytes");
  reg->width = (uint32_t)width;
  if (reg->offset % reg->width != 0)
    return Fail(where, place,
                Formatted("offset 0x%llx is not aligned to its width of %u bytes",
                          (unsigned long long)reg->offset, reg->width));
  for (const RegDef& other : map.registers)
    if (reg->offset < other.offset + other.width && other.offset < reg->offset + reg->width)
      return Fail(where, place, "its bytes overlap those of register " + other.name);
  if (item.contains("access") && !AccessOf(item["access"], &reg->access))
    return Fail(where, place, "\"access\" must be ro, rw, wo or w1c");
  if (item.contains("reset")) {
    if (!NumberOf(item["reset"], &reg->reset) || (reg->reset & ~RegisterWidthMask(reg->width)))
      return Fail(where, place,
                  Formatted("\"reset\" must be a number that fits %u bytes", reg->width));
    reg->has_reset = true;
  }
  if (item.contains("description")) {
    if (!item["description"].is_string()) return Fail(where, place, "\"description\" is a string");
    reg->description = item["description"].get<std::string>();
  }
  if (!item.contains("fields")) return true;
  const Json& fields = item["fields"];
  if (!fields.is_array()) return Fail(where, place, "\"fields\" is a list");
  for (size_t i = 0; i < fields.size(); i++) {
    RegField field;
    // A field's line: its name after its register's.
    std::string field_place = place;
    const Json& f = fields[i];
    if (f.is_object() && f.contains("name") && f["name"].is_string() &&
        IsName(f["name"].get<std::string>())) {
      size_t at = NamePosition(*where.text, f["name"].get<std::string>(), position + 1);
      if (at != std::string::npos)
        field_place = Formatted("line %llu, ", (unsigned long long)LineOf(*where.text, at)) +
                      place.substr(place.find("register"));
    }
    if (!ParseField(where, field_place, *reg, i, f, &field)) return false;
    reg->fields.push_back(field);
  }
  return true;
}

}  // namespace

bool ParseRegNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || !isdigit((unsigned char)text[0])) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  unsigned long long read = strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0') return false;
  *value = read;
  return true;
}

bool ParseRegMap(const std::string& text, const std::string& path, RegMap* map,
                 std::string* cause) {
  MapError where;
  where.path = path;
  where.text = &text;
  where.cause = cause;
  *map = RegMap();
  map->path = path;
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // Its own words after its position, which is a byte's: a line is
    // what an editor goes to.
    std::string what = e.what();
    size_t colon = what.find(": ", what.find("parse error"));
    what = colon == std::string::npos ? what : what.substr(colon + 2);
    size_t byte = e.byte > 0 ? (size_t)e.byte - 1 : 0;
    return Fail(where, Formatted("line %llu", (unsigned long long)LineOf(text, byte)),
                "not valid JSON: " + what);
  }
  if (!doc.is_object() || !doc.contains("registers") || !doc["registers"].is_array())
    return Fail(where, "", "expected an object with a list \"registers\"");
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key() != "registers" && it.key() != "description")
      return Fail(where, "", KeyNotKnown(it.key(), "registers, description"));
  const Json& registers = doc["registers"];
  for (size_t i = 0; i < registers.size(); i++) {
    RegDef reg;
    if (!ParseRegister(where, *map, i, registers[i], &reg)) return false;
    map->registers.push_back(reg);
  }
  return true;
}

bool ReadRegFile(const std::string& path, const char* what, std::string* text, std::string* cause) {
  FILE* file = SysOpenForReading(path.c_str());
  if (!file) {
    uint32_t error = SysFileOpenError(path.c_str());
    *cause = Formatted("cannot read %s %s: error %lu%s", what, path.c_str(), (unsigned long)error,
                       ErrorMeaningNote(error).c_str());
    return false;
  }
  text->clear();
  char block[4096];
  size_t got = 0;
  while ((got = fread(block, 1, sizeof block, file)) > 0) text->append(block, got);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) *cause = Formatted("cannot read %s %s", what, path.c_str());
  return !failed;
}

bool LoadRegMap(const std::string& path, RegMap* map, std::string* cause) {
  std::string text;
  return ReadRegFile(path, "the map", &text, cause) && ParseRegMap(text, path, map, cause);
}

const RegDef* FindRegister(const RegMap& map, const std::string& name) {
  for (const RegDef& reg : map.registers)
    if (reg.name == name) return &reg;
  return nullptr;
}

const RegDef* RegisterAt(const RegMap& map, uint64_t offset) {
  for (const RegDef& reg : map.registers)
    if (reg.offset == offset) return &reg;
  return nullptr;
}

const RegField* FindField(const RegDef& reg, const std::string& name) {
  for (const RegField& field : reg.fields)
    if (field.name == name) return &field;
  return nullptr;
}

const char* RegAccessName(RegAccess access) {
  switch (access) {
    case RegAccess::kReadOnly:
      return "ro";
    case RegAccess::kReadWrite:
      return "rw";
    case RegAccess::kWriteOnly:
      return "wo";
    case RegAccess::kWriteOneToClear:
      return "w1c";
  }
  return "rw";
}

bool Readable(RegAccess access) { return access != RegAccess::kWriteOnly; }

uint64_t FieldMask(const RegField& field) {
  const uint32_t bits = field.high - field.low + 1;
  return (bits >= 64 ? UINT64_MAX : (1ull << bits) - 1) << field.low;
}

uint64_t FieldOf(const RegField& field, uint64_t word) {
  return (word & FieldMask(field)) >> field.low;
}

bool FieldValueOf(const RegField& field, const std::string& text, uint64_t* value) {
  for (const auto& named : field.values)
    if (named.first == text) {
      *value = named.second;
      return true;
    }
  uint64_t number = 0;
  if (!ParseRegNumber(text, &number) || number > (FieldMask(field) >> field.low)) return false;
  *value = number;
  return true;
}

std::string DecodedFields(const RegDef& reg, uint64_t word) {
  std::string text;
  for (const RegField& field : reg.fields) {
    const uint64_t value = FieldOf(field, word);
    std::string shown = field.high == field.low ? Formatted("%llu", (unsigned long long)value)
                                                : Formatted("0x%llx", (unsigned long long)value);
    for (const auto& named : field.values)
      if (named.second == value) shown = named.first;
    text += (text.empty() ? "" : " ") + field.name + "=" + shown;
  }
  return text;
}
