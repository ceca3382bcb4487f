// Every line the tool prints, as printf formats: the printers are called
// with these, and the fuzz targets' line checker reads the same table, so a
// message exists once. Standard-error lines first, then standard output.
#ifndef KDMA_OUTPUT_MESSAGES_H
#define KDMA_OUTPUT_MESSAGES_H

#include <cstddef>

#ifndef KDMA_VERSION
#define KDMA_VERSION "unknown"
#endif

// ---- Standard error -------------------------------------------------------
inline constexpr char kMsgCouldNotOpenFile[] = "Could not open file <%s>\n";
inline constexpr char kMsgAllocationError[] =
    "Error allocating %u bytes of memory, error code: %lu\n";
inline constexpr char kMsgOpenError[] = "Error opening device, win32 error code: %lu\n";
inline constexpr char kMsgSeekError[] = "Error setting file pointer, win32 error code: %lu\n";
inline constexpr char kMsgFileReadError[] = "Error reading file <%s>\n";
inline constexpr char kMsgFileWriteError[] = "Error writing file <%s>\n";
inline constexpr char kMsgAlignmentError[] = "Error: alignment %llu is not a power of two\n";
inline constexpr char kMsgFileSizeError[] =
    "Error: could not determine the size of file <%s>; give the length with -l\n";
inline constexpr char kMsgNodePathTooLong[] =
    "Error: path of device node %s is longer than %u characters\n";
inline constexpr char kMsgUnknownOption[] = "Error: unknown option: %c\n\n";
inline constexpr char kMsgEnumerationInvalid[] = "GetDevices INVALID_HANDLE_VALUE\n";
inline constexpr char kMsgHeapAllocFailed[] = "HeapAlloc failed\n";
inline constexpr char kMsgReadFailed[] =
    "ReadFile from device %s failed with Win32 error code: %lu\n";
inline constexpr char kMsgPinFailed[] = "SetProcessAffinityMask(%d) failed: GLE=%lu\n";
inline constexpr char kMsgDetailFailed[] = "SetupDiGetDeviceInterfaceDetail - get detail failed\n";
inline constexpr char kMsgLengthFailed[] = "SetupDiGetDeviceInterfaceDetail - get length failed\n";
inline constexpr char kMsgVerifyIgnored[] =
    "Warning: --verify is only meaningful for C2H DMA reads, ignoring.\n";
inline constexpr char kMsgEopIgnored[] =
    "Warning: -e (eop_flush) is only meaningful for C2H, ignoring.\n";
inline constexpr char kMsgReadOverReported[] =
    "Warning: ReadFile from device %s reported %lu bytes for a request of %u\n";
inline constexpr char kMsgWriteOverReported[] =
    "Warning: WriteFile to device %s reported %lu bytes written of %u\n";
inline constexpr char kMsgShortWrite[] = "Warning: short write %lu of %u bytes\n";
inline constexpr char kMsgUnderflow[] = "Warning: underflow -- received %u of %u bytes.\n";
inline constexpr char kMsgZeroLengthRead[] = "Warning: zero-length read from %s\n";
inline constexpr char kMsgWriteFailed[] =
    "WriteFile to device %s failed with Win32 error code: %lu\n";
// With -v, after a line that carries an error number, where the backend
// translated the system's own error into it (an errno name on Linux).
inline constexpr char kMsgSystemError[] = "  (the system's error: %s)\n";
// After a line that carries an error number users meet, before the
// system's own name of it: what it means, in our words (sys/error_meanings.h).
inline constexpr char kMsgErrorMeaning[] = "  (error %lu: %s)\n";
// What to do about a node that would not open, where the system says.
inline constexpr char kMsgOpenAdvice[] = "  (%s)\n";
// After a failed check whose bytes are the pattern all the same, begun
// elsewhere than at 0x00.
inline constexpr char kMsgPatternBegunElsewhere[] =
    "  (the bytes are the pattern begun at 0x%02x: the card continues it from transfer to "
    "transfer; kdma_perf --pattern continue checks such a card)\n";
// After the count of devices when it is 0.
inline constexpr char kMsgNoCard[] =
    "No card found: is its driver installed? See the README, \"Finding the card\"\n";
inline constexpr char kMsgOperandsFirst[] =
    "Error: expected <DEVNODE> <read|write> <ADDR> before the options\n";
inline constexpr char kMsgBadDirection[] = "Error: the direction must be read or write, not <%s>\n";
inline constexpr char kMsgOptionNeedsValue[] = "Error: option -%c needs a value\n";
// -t and -d, whose values are the tool's own: a value that is not a whole
// number would be read as 0, a time limit of none or the first device.
inline constexpr char kMsgNotWholeNumber[] = "Error: option -%c takes a whole number, not <%s>\n";
inline constexpr char kMsgReadTakesNoData[] = "Error: a read takes no DATA operands\n";
inline constexpr char kMsgDeviceNotFound[] = "Error: device %u not found (%u found)\n";
// A single read's -f file that is one of the card's own nodes.
inline constexpr char kMsgFileIsNode[] = "Error: the output file <%s> is the card's node %s\n";
inline constexpr char kMsgNodeNames[] = "Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3\n";
// In its place, where the backend can tell the nodes the card has.
inline constexpr char kMsgCardNodes[] = "Nodes of this card: %s\n";
// After the enumeration's line when it cannot start, where the backend
// says where it looked: the folder a variable named, or its own; the end
// says what the folder was (kMsgFolderMissing ...).
inline constexpr char kMsgNoCardNamedFolder[] = "No card found: %s names %s, which %s\n";
inline constexpr char kMsgNoCardFolder[] =
    "No card found: the card's nodes are looked for in %s, which %s\n";
inline constexpr char kMsgFolderMissing[] = "does not exist";
inline constexpr char kMsgFolderNotAFolder[] = "is not a folder";
inline constexpr char kMsgFolderUnreadable[] = "cannot be read";
// After kMsgNoCard, where the backend says where it looked.
inline constexpr char kMsgNoNodesInNamedFolder[] =
    "  (%s names %s, where no <prefix>_control, _user, _h2c_N or _c2h_N node is)\n";
inline constexpr char kMsgNoNodesInFolder[] =
    "  (no <prefix>_control, _user, _h2c_N or _c2h_N node is in %s: is the card's driver loaded? "
    "lsmod lists the loaded drivers, dmesg says why one did not load)\n";
inline constexpr char kMsgStdoutWriteError[] = "Error writing standard output\n";
inline constexpr char kMsgReadTimeout[] =
    "Error: ReadFile from device %s did not complete within %d ms\n";
inline constexpr char kMsgWriteTimeout[] =
    "Error: WriteFile to device %s did not complete within %d ms\n";
inline constexpr char kMsgReadStuck[] =
    "Error: ReadFile on %s is stuck in the driver; ending the run\n";
inline constexpr char kMsgWriteStuck[] =
    "Error: WriteFile on %s is stuck in the driver; ending the run\n";
inline constexpr char kMsgInterrupted[] = "Interrupted after %d of %d rounds\n";
// After an open that -t cancelled (its line and its meaning), and for one
// stuck in the driver after its cancel, which ends the process.
inline constexpr char kMsgOpenOverLimit[] = "  (the open did not complete within %d ms)\n";
inline constexpr char kMsgOpenStuck[] =
    "  (the open of %s is stuck in the driver; ending the run)\n";
// An option argument longer than its two characters, which the parser
// reads by its second letter (-length as -l, /verify as -v): printed once
// for each such argument, as the option is read; the run goes on as the
// letter says.
inline constexpr char kMsgWordOption[] = "Warning: %s is read as -%c\n";
inline constexpr char kMsgVerifySpelling[] =
    "Warning: %s is read as -v (verbose); the loopback check is --verify\n";
// A number's text that its conversion reads as another number (1M as 1,
// 0xZZ as 0, an option after the DATA as 0): the value goes on as read,
// since scripts rely on that, and the user is told, once per argument.
inline constexpr char kMsgOptionValueReadAs[] = "Warning: -%c %s is read as %lld\n";
inline constexpr char kMsgAddressReadAs[] = "Warning: ADDR %s is read as %llu\n";
inline constexpr char kMsgDataReadAs[] = "Warning: DATA %s is read as %llu\n";
// After one of the three when the text looks like a size with its unit.
inline constexpr char kMsgPlainNumbers[] = "  (kdma_rw takes plain numbers: 1048576 or 0x100000)\n";

// ---- Standard output ------------------------------------------------------
inline constexpr char kMsgReceived[] =
    "[KDMA] 0x%08x bytes received, total 0x%08x bytes received, still 0x%08x bytes left.\n";
inline constexpr char kMsgRoundPass[] = "[%d/%d] PASS (%u bytes)\n";
// A FAIL line is printed in pieces: its start, the mismatch figures when
// the round was verified and mismatched, and its end.
inline constexpr char kMsgRoundFailStart[] = "[%d/%d] FAIL (%u bytes";
inline constexpr char kMsgRoundFailMismatches[] =
    ", %lld pattern mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x";
inline constexpr char kMsgRoundFailEnd[] = ")\n";
inline constexpr char kMsgProgress[] =
    "progress: round %d/%d, total %llu bytes, elapsed %.1fs, %.1f MB/s (last %.1fs: %.1f MB/s)\n";
inline constexpr char kMsgTransferred[] = "%llu bytes transferred in %fs\n";
inline constexpr char kMsgWritten[] = "%lu bytes written\n";
inline constexpr char kMsgBytesFromFile[] = "%u bytes read from file %s\n";
inline constexpr char kMsgSummaryHead[] = "===== Loop Summary =====\n";
inline constexpr char kMsgSummaryRounds[] = "Rounds : %d ok / %d failed\n";
inline constexpr char kMsgSummaryTotal[] = "Total  : %llu bytes in %.3f s (%.1f MB/s)\n";
inline constexpr char kMsgSummaryEnd[] = "========================\n\n";
inline constexpr char kMsgDevicesFound[] = "Devices found: %u\n";
inline constexpr char kMsgNoData[] = "Error! No valid data given!\n";
inline constexpr char kMsgEopNote[] =
    "NOTE: EOP flush -- received %u of %u bytes (underflow OK).\n";
inline constexpr char kMsgZeroLengthNote[] = "NOTE: zero-length read, EOP terminated transfer.\n";
inline constexpr char kMsgEopOpen[] =
    "Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)\n";
inline constexpr char kMsgPinned[] = "Pinned to CPU %d\n";
inline constexpr char kMsgVerifyFail[] =
    "VERIFY: FAIL (%llu mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x)\n";
inline constexpr char kMsgVerifyPass[] = "VERIFY: PASS (%u bytes checked)\n";
inline constexpr char kMsgAllocating[] =
    "Allocating host-side buffer of size %llu, aligned to %llu bytes\n";
inline constexpr char kMsgBasePath[] = "Device base path: %s\n";
inline constexpr char kMsgDeviceNode[] = "Device node: %s\n";
inline constexpr char kMsgPrintingToFile[] = "printing bytes to file\n";
inline constexpr char kMsgWritingToDevice[] = "writing to device...\n";
// The project's version, from the build.
inline constexpr char kMsgVersion[] = "kdma_rw " KDMA_VERSION "\n";

// The table of the lines above, by stream. A line printed in pieces stands
// here by its pieces; the usage text has its own table (cli/usage.h).
struct ToolMessage {
  const char* format;
  bool standard_error;
};
extern const ToolMessage kToolMessages[];
extern const size_t kToolMessageCount;

#endif
