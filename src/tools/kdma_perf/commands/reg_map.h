// A register map: the registers of a node by name, each a word at its
// offset with its width, access and reset value, and its fields by bits,
// with names for their values. Read from a JSON file and checked whole
// before the card is touched: an error names the file, the line and what
// is wrong, so that a map typed by hand is fixed in one go.
#ifndef KDMA_PERF_COMMANDS_REG_MAP_H
#define KDMA_PERF_COMMANDS_REG_MAP_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class RegAccess { kReadOnly, kReadWrite, kWriteOnly, kWriteOneToClear };

struct RegField {
  std::string name;
  uint32_t low = 0;  // bits low..high of the word, high >= low
  uint32_t high = 0;
  RegAccess access = RegAccess::kReadWrite;  // the register's unless it says
  std::string description;
  std::vector<std::pair<std::string, uint64_t>> values;  // named values, in the map's order
};

struct RegDef {
  std::string name;
  uint64_t offset = 0;
  uint32_t width = 4;  // bytes: 1, 2, 4 or 8
  RegAccess access = RegAccess::kReadWrite;
  bool has_reset = false;
  uint64_t reset = 0;
  std::string description;
  std::vector<RegField> fields;  // in the map's order
};

struct RegMap {
  std::string path;               // as given
  std::vector<RegDef> registers;  // in the map's order
};

// The map in the file at `path`; false with the cause (no "Error: ").
bool LoadRegMap(const std::string& path, RegMap* map, std::string* cause);
// The map in `text`, its errors naming `path`.
bool ParseRegMap(const std::string& text, const std::string& path, RegMap* map, std::string* cause);

// The whole file at `path` (`what` it is, for the cause: "the map"); false
// with the cause.
bool ReadRegFile(const std::string& path, const char* what, std::string* text, std::string* cause);

// A whole number as registers are written: decimal or 0x hex, nothing
// after it, within 64 bits.
bool ParseRegNumber(const std::string& text, uint64_t* value);

const RegDef* FindRegister(const RegMap& map, const std::string& name);
const RegDef* RegisterAt(const RegMap& map, uint64_t offset);
const RegField* FindField(const RegDef& reg, const std::string& name);

// "ro", "rw", "wo", "w1c".
const char* RegAccessName(RegAccess access);
bool Readable(RegAccess access);

// The field's bits in its word, and its value there.
uint64_t FieldMask(const RegField& field);
uint64_t FieldOf(const RegField& field, uint64_t word);
// A value for the field: one of its names or a number that fits it.
bool FieldValueOf(const RegField& field, const std::string& text, uint64_t* value);
// "ready=0 error=0 count=0x34 mode=fast": a named value by its name, a
// bit as 0 or 1, a wider field in hex.
std::string DecodedFields(const RegDef& reg, uint64_t word);

#endif
