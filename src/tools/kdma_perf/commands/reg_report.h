// kdma_perf reg's lines, its JSON document and the comparison of a dump
// with a saved one. A word is shown as it is on the bus: its address in
// eight hex digits at least, its value in two a byte of its width.
#ifndef KDMA_PERF_COMMANDS_REG_REPORT_H
#define KDMA_PERF_COMMANDS_REG_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "report/json.h"
#include "tools/kdma_perf/commands/reg_state.h"

struct CommandRun;

// "0x00000010".
std::string RegAddressText(uint64_t address);
// "0x1234" for 2 bytes, "0x00000034" for 4.
std::string RegValueText(uint64_t value, uint32_t width);
// "1 s", "200 ms", "150 us": in the largest unit it is whole in.
std::string RegDurationText(uint64_t us);

// "0x00000010: 0x00000034" and, with a register of the map,
// "  STATUS  ready=0 count=0x34"; a write-only one unread says so.
std::string RegWordLine(const RegReading& reading);
// "0x00000010 <- 0x00000001" and the register's name and fields.
std::string RegWriteLine(const RegState& state);

// poll's end: the word that matched, and what it stayed at, or was when
// interrupted (the lines' texts, without "Error: " or the line end).
std::string RegPollMatchedLine(const RegState& state);
std::string RegPollStayedText(const RegState& state);
std::string RegPollInterruptedText(const RegState& state);

// The failed request in a few words: "the read of 0x00000010 failed with
// error 31 (...)", "... ended short after 2 of 4 bytes", ...
std::string RegFailureText(const RegState& state, int32_t timeout_ms, bool timed_out);

// The registers of a saved dump (a --json of reg dump); false with the
// cause.
bool LoadSavedDump(const std::string& path, std::vector<SavedRegister>* saved, std::string* cause);
// The registers read whose value differs from the saved one's, found by
// name; those the saved dump lacks, or did not read, are left out.
std::vector<RegChange> CompareDump(const RegState& state);
// "changed since FILE: 1 of 3 registers" and a line per change.
std::string RegChangeLines(const RegState& state);

// The document's own fields, after those every command's has.
ReportJson RegJsonBody(const RegState& state, const CommandRun& run);

#endif
