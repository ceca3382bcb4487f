/*
 * Prints the command-line help from a fixed table, one string after another in table order. The
 * leading strings, up to kUsageNamedLineCount, get the program's name in front, and the rest go
 * out as they stand. The table's length is computed from the array itself, so an added string is
 * printed without touching the loop.
 */
#include "tools/kdma_rw/usage.h"

#include "tools/kdma_rw/console.h"

// The lines stand as the user sees them.
// clang-format off
const char* const kUsageLines[] = {
    " usage:\n\n",
    " <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]\n",
    "- DEVNODE : One of: control | user | h2c_* | c2h_*, \n",
    "            where the * is a numeric wildcard (0-3 for h2c and c2h).\n",
    "- ADDR :    The target offset address of the read/write operation. \n",
    "            Can be in hex or decimal.\n",
    "- OPTIONS : \n",
    "            -a set alignment requirement for host-side buffer (default: PAGE_SIZE)\n",
    "            -b open file as binary\n",
    "            -e C2H: open with FILE_ATTRIBUTE_ARCHIVE for EOP flush (streaming),\n",
    "               each read returns on first EOP boundary\n",
    "            --verify C2H read: verify data matches 0x00..0xFF loopback\n",
    "                     pattern (data[i] == i % 256); exits 1 on mismatch\n",
    "            -n repeat the transfer N times (default 1); prints\n",
    "               per-round PASS/FAIL and a loop summary\n",
    "            -f use contents of file as input or write output into file.\n",
    "            -l length of data to read/write (default: 4 bytes or whole file if '-f' flag is used)\n",
    "            -P pin this process to a specific CPU core (e.g. -P 2); in MSI\n",
    "               interrupt mode keeps the busy DMA loop off the ISR core\n",
    "            -v more verbose output\n",
    "            -t limit each driver request to N ms (default: no limit)\n",
    "            -d use device N of those found, counted from 0 (default: the last one)\n",
    "            -h or -? (or --help alone) print this usage text\n",
    "            --version alone: print the program's version\n",
    "- DATA :    Space separated bytes (big endian) in decimal or hex, \n",
    "            e.g.: 17 34 51 68\n",
    "            or:   0x11 0x22 0x33 0x44\n",
};
// clang-format on
const size_t kUsageLineCount = sizeof kUsageLines / sizeof kUsageLines[0];

// program_name is formatted with %s and must be a real string; the --help path falls back to the
// options' default name when argv[0] is null.
void PrintUsage(const Console& console, const char* program_name) {
  for (size_t i = 0; i < kUsageLineCount; i++) {
    // The choice goes by position, so a string inserted at the top of the table shifts which ones
    // carry the name. Named strings start with their own space: kdma_rw and " usage:" join as
    // "kdma_rw usage:".
    if (i < kUsageNamedLineCount)
      Print(console, "%s%s", program_name, kUsageLines[i]);
    else
      Print(console, "%s", kUsageLines[i]);
  }
}
