/*
 * Prints the command-line help through Print, one call for each line shown. ParseCommandLine shows
 * it for missing or unusable arguments as well as on request, so the text has to keep in step with
 * the options parsed there.
 */
#include "usage.h"

#include "../output/console.h"

// The lines stand as the user sees them.
// clang-format off
void PrintUsage(const char* program_name) {
  Print("%s usage:\n\n", program_name);
  Print("%s <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]\n", program_name);
  Print("- DEVNODE : One of: control | user | h2c_* | c2h_*, \n");
  Print("            where the * is a numeric wildcard (0-3 for h2c and c2h).\n");
  Print("- ADDR :    The target offset address of the read/write operation. \n");
  Print("            Can be in hex or decimal.\n");
  Print("- OPTIONS : \n");
  // A nonzero value that is not a power of two is refused by ParseCommandLine.
  Print("            -a set alignment requirement for host-side buffer (default: PAGE_SIZE)\n");
  Print("            -b open file as binary\n");
  Print("            -e C2H: open with FILE_ATTRIBUTE_ARCHIVE for EOP flush (streaming),\n");
  Print("               each read returns on first EOP boundary\n");
  Print("            --verify C2H read: verify data matches 0x00..0xFF loopback\n");
  // Print takes a format string, so the doubled percent sign shows as one. The pattern repeats
  // every 256 bytes: byte 300 is expected to be 44.
  Print("                     pattern (data[i] == i %% 256); exits 1 on mismatch\n");
  Print("            -n repeat the transfer N times (default 1); prints\n");
  Print("               per-round PASS/FAIL and a loop summary\n");
  Print("            -f use contents of file as input or write output into file.\n");
  Print("            -l length of data to read/write (default: 4 bytes or whole file if '-f' flag is used)\n");
  Print("            -P pin this process to a specific CPU core (e.g. -P 2); in MSI\n");
  Print("               interrupt mode keeps the busy DMA loop off the ISR core\n");
  Print("            -v more verbose output\n");
  // Accepted for writes only, and the number of bytes given sets the length.
  Print("- DATA :    Space separated bytes (big endian) in decimal or hex, \n");
  Print("            e.g.: 17 34 51 68\n");
  Print("            or:   0x11 0x22 0x33 0x44\n");
}
// clang-format on
