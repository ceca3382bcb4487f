#include "tools/kdma_perf/command_table.h"

#include <cstring>

#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/perf_console.h"

const PerfCommandInfo kPerfCommands[] = {
    {"sweep", "NODE",
     "transfers of doubling sizes, then the fitted model: overhead per request and bandwidth",
     false, PerfSweepMain},
    {"run", "NODE",
     "transfers of one size, on one node or several at once, with a line every interval and the "
     "latency percentiles",
     false, PerfRunMain},
    {"memtest", "NODE", "patterns written to a memory node and read back", true, PerfMemtestMain},
    {"loopback", "H2C:C2H", "the stream down an h2c channel and back from a c2h channel", true,
     PerfLoopbackMain},
    {"record", "NODE FILE",
     "a c2h channel's stream to a file through a ring of host buffers, at the slower side's rate",
     false, PerfRecordMain},
    {"replay", "FILE NODE", "a file played into an h2c channel through the same ring", false,
     PerfReplayMain},
    {"doctor", "",
     "the card's health: link, registers, every channel, throughput against the link's limit", true,
     PerfDoctorMain},
    {"devices", "", "the devices found, the nodes each has, and the one used by default", false,
     PerfDevicesMain},
    {"reg", "ACTION NODE",
     "the card's registers: read, write, poll until a bit is set, dump with a register map", false,
     PerfRegMain},
};
const size_t kPerfCommandCount = sizeof kPerfCommands / sizeof kPerfCommands[0];

const PerfCommandInfo* FindPerfCommand(const char* name) {
  for (size_t i = 0; i < kPerfCommandCount; i++)
    if (strcmp(kPerfCommands[i].name, name) == 0) return &kPerfCommands[i];
  return nullptr;
}

std::string PerfCommandList(void) {
  std::string list;
  for (size_t i = 0; i < kPerfCommandCount; i++) {
    // The separator goes before every name but the first: with these six entries, names two to
    // five get a comma and the sixth " and ", so the text ends in "doctor and devices".
    if (i > 0) list += i + 1 == kPerfCommandCount ? " and " : ", ";
    list += kPerfCommands[i].name;
  }
  return list;
}

std::string PerfTestsHelp(void) {
  std::string help = "Tests:";
  for (size_t i = 0; i < kPerfCommandCount; i++) {
    const PerfCommandInfo& c = kPerfCommands[i];
    if (!c.test) continue;
    std::string usage = std::string(c.name) + " " + c.operand;
    // Name and operand are joined first so that the 24 columns pad the pair: "memtest NODE" is 12
    // characters and gets 12 spaces.
    help += Formatted("\n  %-24s%s (%s --help)", usage.c_str(), c.summary, c.name);
  }
  return help;
}
