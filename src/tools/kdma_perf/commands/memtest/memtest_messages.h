// Every line memtest prints, as printf formats, and the words it builds
// them of.
#ifndef KDMA_PERF_COMMANDS_MEMTEST_MEMTEST_MESSAGES_H
#define KDMA_PERF_COMMANDS_MEMTEST_MEMTEST_MESSAGES_H

#include <cstdint>

constexpr char kMemtestHead[] = "memtest: %s on %s\n";
constexpr char kMemtestPlan[] = "offset 0x%llx, size %s, passes %s, seed 0x%llx; patterns %s\n";
constexpr char kMemtestPassesFor[] = "for %g s";
constexpr char kMemtestPassesEndless[] = "until interrupted";
constexpr char kMemtestTimeNeedsEndless[] =
    "--time runs pass after pass for that long: it takes --passes 0, not --passes %u";
constexpr char kMemtestPattern[] = "%-14s %s, %llu mismatching bytes%s\n";
constexpr char kMemtestIncomplete[] = "; incomplete, ";
constexpr char kMemtestPassesOf[] = "%u of %u passes";
constexpr char kMemtestNoPass[] = "no pass to its end";
constexpr char kMemtestPass[] = "%-14s pass %u: %llu mismatching bytes so far, %.1f MB/s\n";
constexpr char kMemtestMismatch[] =
    "  pass %u at 0x%llx: expected 0x%02x, got 0x%02x, differing 0x%02x (bits %s)\n";
constexpr char kMemtestRequestFailed[] =
    "pass %u: the %s at 0x%llx failed with error %lu%s after %u of %u bytes";
constexpr char kMemtestShort[] = "pass %u: the %s at 0x%llx ended short after %u of %u bytes";
constexpr char kMemtestOverLimit[] =
    "pass %u: the %s at 0x%llx ran over the time limit; %u of %u bytes moved";
constexpr char kMemtestOverReported[] =
    "pass %u: the %s at 0x%llx: the driver reported more than a request asked for";
constexpr char kMemtestPositionFailed[] =
    "pass %u: positioning at 0x%llx for the %s failed with error %lu%s";
constexpr char kMemtestSummary[] =
    "memtest: %s, %u of %u patterns passed, %llu mismatching bytes; replay with --seed 0x%llx\n";
constexpr char kMemtestInterrupted[] = "Interrupted at %s, pass %u\n";
constexpr char kMemtestTimedOut[] = "Stopped at %s, pass %u: a request ran over the %d ms limit\n";
// Where, then why the test stopped on its own account.
constexpr char kMemtestStopped[] = "Stopped at %s, pass %u: %s\n";
constexpr char kMemtestMaxErrors[] = "--max-errors %llu reached";
// The failed requests' lines after the first kShownRequestFailures: a
// count, with its digits grouped.
constexpr char kMemtestMoreFailures[] = "  (... and %s more like it)\n";
constexpr uint64_t kShownRequestFailures = 10;
constexpr char kMemtestTimeUp[] = "--time %g s was up before every pattern ran";
constexpr char kMemtestTimeUpForPattern[] = "--time %g s was up before it ran";
constexpr char kMemtestPastEnd[] = "the node ends at 0x%llx, inside the region";
constexpr char kMemtestStartsPastEnd[] = "the region starts at or past the node's end";
constexpr char kMemtestNotMemory[] =
    "NODE must be a memory node such as user or control, not the DMA channel %s";
constexpr char kMemtestNoPatterns[] =
    "--patterns %s: expected all or a comma-separated list of walking-ones, walking-zeros, "
    "address, random";
constexpr char kMemtestBeyond[] = "--offset 0x%llx plus --size %llu is beyond 2^64";

#endif
