// kdma_perf reg's settings and what its run found, shared by the command
// (reg.cpp) and its reports (reg_report.h).
#ifndef KDMA_PERF_COMMANDS_REG_STATE_H
#define KDMA_PERF_COMMANDS_REG_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/register_word.h"
#include "tools/kdma_perf/commands/reg_map.h"
#include "tools/kdma_perf/common_settings.h"

enum class RegAction { kRead, kWrite, kPoll, kDump };

struct RegSettings : CommonSettings {
  RegAction action = RegAction::kRead;
  std::string node;
  std::string address_text;  // a number, NAME, or NAME.FIELD=VALUE
  std::string value_text;    // write's VALUE
  uint64_t count = 1;
  uint32_t width = 4;
  bool width_given = false;
  bool readback = false;
  std::string mask_text;
  std::string want_text;
  // In microseconds: poll's time limit (0: none), and between its reads.
  uint64_t timeout_us = 0;
  uint64_t every_us = 100;
  std::string map_path;
  std::string compare_path;
};

// A register of a saved dump.
struct SavedRegister {
  std::string name;
  uint64_t address = 0;
  uint64_t value = 0;
};

// One word as the run read it (or left it unread: a write-only register).
struct RegReading {
  uint64_t address = 0;
  uint32_t width = 4;
  const RegDef* reg = nullptr;  // the map's register at the address, or null
  bool read = false;
  uint64_t value = 0;
};

// A register whose value differs from the saved dump's.
struct RegChange {
  const RegDef* reg = nullptr;
  uint64_t saved = 0;
  uint64_t value = 0;
};

struct RegState {
  RegSettings settings;
  // Resolved before the card is touched.
  RegMap map;
  bool has_map = false;
  std::vector<SavedRegister> saved;
  uint64_t address = 0;
  uint32_t width = 4;
  const RegDef* reg = nullptr;      // the register ADDR names or is at
  const RegField* field = nullptr;  // NAME.FIELD=VALUE
  uint64_t value = 0;               // write: the word, or the field's value
  uint64_t mask = 0;                // poll
  uint64_t want = 0;

  // What the run did.
  std::vector<RegReading> readings;
  bool wrote = false;
  uint64_t written = 0;  // the word written
  bool read_back = false;
  uint64_t read_back_value = 0;
  uint64_t reads = 0;  // poll's
  bool have_last = false;
  uint64_t last = 0;
  bool matched = false;
  bool poll_timed_out = false;
  double elapsed_us = 0;  // poll: to the read that matched, or the last
  // The request that failed, its address and what it was.
  RegisterAccess failure;
  bool failed = false;
  bool failed_write = false;
  uint64_t failed_address = 0;
  uint32_t failed_width = 4;
  uint64_t at_address = 0;  // the request in progress, for an interrupt's line
  std::vector<RegChange> changes;
  bool stuck = false;
};

#endif
