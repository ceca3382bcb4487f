// Every line the tool prints, as printf formats: the printers are called
// with these, and the fuzz targets' line checker reads the same table, so a
// message exists once. Standard-error lines first, then standard output.
#ifndef KDMA_OUTPUT_MESSAGES_H
#define KDMA_OUTPUT_MESSAGES_H

#include <cstddef>

#ifndef KDMA_VERSION
// Stands in when the build defines no version. A definition from the build must be a string
// literal too, because kMsgVersion joins it to its neighbours at compile time.
#define KDMA_VERSION "unknown"
#endif

// ---- Standard error -------------------------------------------------------
constexpr char kMsgCouldNotOpenFile[] = "Could not open file <%s>\n";
// Variable arguments are not converted to fit the format: %u takes an unsigned int and %lu an
// unsigned long, which is what a Win32 DWORD is. Changing a conversion means checking each call
// that uses it.
constexpr char kMsgAllocationError[] = "Error allocating %u bytes of memory, error code: %lu\n";
constexpr char kMsgOpenError[] = "Error opening device, win32 error code: %lu\n";
constexpr char kMsgSeekError[] = "Error setting file pointer, win32 error code: %lu\n";
constexpr char kMsgFileReadError[] = "Error reading file <%s>\n";
// CloseDestination prints this for a short write and also for a failed fclose, since buffered
// bytes may reach the file only then.
constexpr char kMsgFileWriteError[] = "Error writing file <%s>\n";
// %llu takes an unsigned long long; a uint64_t is a different type on some platforms and needs a
// cast there.
constexpr char kMsgAlignmentError[] = "Error: alignment %llu is not a power of two\n";
constexpr char kMsgFileSizeError[] =
    "Error: could not determine the size of file <%s>; give the length with -l\n";
// The number is the longest path allowed without its terminator: OpenDeviceNode passes
// kMaxDevicePath - 1, which is 260.
constexpr char kMsgNodePathTooLong[] =
    "Error: path of device node %s is longer than %u characters\n";
constexpr char kMsgUnknownOption[] = "Error: unknown option: %c\n\n";
constexpr char kMsgEnumerationInvalid[] = "GetDevices INVALID_HANDLE_VALUE\n";
constexpr char kMsgHeapAllocFailed[] = "HeapAlloc failed\n";
constexpr char kMsgReadFailed[] = "ReadFile from device %s failed with Win32 error code: %lu\n";
constexpr char kMsgPinFailed[] = "SetProcessAffinityMask(%d) failed: GLE=%lu\n";
// This and the length message below belong to the two calls in CopyInterfacePath, which asks for
// the length first. Either failure ends the enumeration but not the process.
constexpr char kMsgDetailFailed[] = "SetupDiGetDeviceInterfaceDetail - get detail failed\n";
constexpr char kMsgLengthFailed[] = "SetupDiGetDeviceInterfaceDetail - get length failed\n";
constexpr char kMsgVerifyIgnored[] =
    "Warning: --verify is only meaningful for C2H DMA reads, ignoring.\n";
constexpr char kMsgEopIgnored[] = "Warning: -e (eop_flush) is only meaningful for C2H, ignoring.\n";
// The reported count comes first and is a DWORD (%lu); the request is an unsigned int (%u).
// Swapping the arguments would also swap their types.
constexpr char kMsgReadOverReported[] =
    "Warning: ReadFile from device %s reported %lu bytes for a request of %u\n";
constexpr char kMsgWriteOverReported[] =
    "Warning: WriteFile to device %s reported %lu bytes written of %u\n";
constexpr char kMsgShortWrite[] = "Warning: short write %lu of %u bytes\n";
constexpr char kMsgUnderflow[] = "Warning: underflow -- received %u of %u bytes.\n";
constexpr char kMsgZeroLengthRead[] = "Warning: zero-length read from %s\n";
constexpr char kMsgWriteFailed[] = "WriteFile to device %s failed with Win32 error code: %lu\n";
constexpr char kMsgOperandsFirst[] =
    "Error: expected <DEVNODE> <read|write> <ADDR> before the options\n";
constexpr char kMsgBadDirection[] = "Error: the direction must be read or write, not <%s>\n";
// The dash is part of the text, so the argument is the option letter alone.
constexpr char kMsgOptionNeedsValue[] = "Error: option -%c needs a value\n";
constexpr char kMsgReadTakesNoData[] = "Error: a read takes no DATA operands\n";
constexpr char kMsgDeviceNotFound[] = "Error: device %u not found (%u found)\n";
constexpr char kMsgNodeNames[] = "Nodes: control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3\n";
constexpr char kMsgStdoutWriteError[] = "Error writing standard output\n";
// The limit is signed (%d), like the int32_t timeout_ms that GuardEvents::on_timeout receives.
constexpr char kMsgReadTimeout[] = "Error: ReadFile from device %s did not complete within %d ms\n";
constexpr char kMsgWriteTimeout[] = "Error: WriteFile to device %s did not complete within %d ms\n";
constexpr char kMsgReadStuck[] = "Error: ReadFile on %s is stuck in the driver; ending the run\n";
constexpr char kMsgWriteStuck[] = "Error: WriteFile on %s is stuck in the driver; ending the run\n";
constexpr char kMsgInterrupted[] = "Interrupted after %d of %d rounds\n";

// ---- Standard output ------------------------------------------------------
constexpr char kMsgReceived[] =
    "[KDMA] 0x%08x bytes received, total 0x%08x bytes received, still 0x%08x bytes left.\n";
constexpr char kMsgRoundPass[] = "[%d/%d] PASS (%u bytes)\n";
// A FAIL line is printed in pieces: its start, the mismatch figures when
// the round was verified and mismatched, and its end.
constexpr char kMsgRoundFailStart[] = "[%d/%d] FAIL (%u bytes";
// Continues the start piece, hence the leading comma and no newline. Round 3 of 10 with 4096 bytes
// and 2 mismatches from offset 16 reads "[3/10] FAIL (4096 bytes, 2 pattern mismatches, first at
// offset 0x10: expected 0xab, got 0x00)". Without this piece it reads "[3/10] FAIL (4096 bytes)".
constexpr char kMsgRoundFailMismatches[] =
    ", %lld pattern mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x";
constexpr char kMsgRoundFailEnd[] = ")\n";
// The two rates are separate figures: the first follows the total and the elapsed time, the second
// belongs to the last interval, whose length is printed before it.
constexpr char kMsgProgress[] =
    "progress: round %d/%d, total %llu bytes, elapsed %.1fs, %.1f MB/s (last %.1fs: %.1f MB/s)\n";
// The s after %f is the unit, not part of the conversion: 1.5 prints as 1.500000s.
constexpr char kMsgTransferred[] = "%llu bytes transferred in %fs\n";
constexpr char kMsgWritten[] = "%lu bytes written\n";
constexpr char kMsgBytesFromFile[] = "%u bytes read from file %s\n";
constexpr char kMsgSummaryHead[] = "===== Loop Summary =====\n";
constexpr char kMsgSummaryRounds[] = "Rounds : %d ok / %d failed\n";
constexpr char kMsgSummaryTotal[] = "Total  : %llu bytes in %.3f s (%.1f MB/s)\n";
// The second newline leaves an empty line after the summary.
constexpr char kMsgSummaryEnd[] = "========================\n\n";
constexpr char kMsgDevicesFound[] = "Devices found: %u\n";
// Worded as an error but listed with the standard-output lines, so the wording does not tell the
// stream.
constexpr char kMsgNoData[] = "Error! No valid data given!\n";
// Takes the same two figures as kMsgUnderflow, but goes to standard output, because a read that
// ends early is expected in EOP flush mode.
constexpr char kMsgEopNote[] = "NOTE: EOP flush -- received %u of %u bytes (underflow OK).\n";
constexpr char kMsgZeroLengthNote[] = "NOTE: zero-length read, EOP terminated transfer.\n";
// OpenDeviceNode prints this before it calls CreateFileA, so the line also appears when the open
// then fails.
constexpr char kMsgEopOpen[] = "Opening C2H device with FILE_ATTRIBUTE_ARCHIVE (EOP flush mode)\n";
constexpr char kMsgPinned[] = "Pinned to CPU %d\n";
// The mismatch count is unsigned here (%llu), while the FAIL line's piece takes a signed one
// (%lld).
constexpr char kMsgVerifyFail[] =
    "VERIFY: FAIL (%llu mismatches, first at offset 0x%llx: expected 0x%02x, got 0x%02x)\n";
constexpr char kMsgVerifyPass[] = "VERIFY: PASS (%u bytes checked)\n";
constexpr char kMsgAllocating[] =
    "Allocating host-side buffer of size %llu, aligned to %llu bytes\n";
constexpr char kMsgBasePath[] = "Device base path: %s\n";
constexpr char kMsgDeviceNode[] = "Device node: %s\n";
// OpenDestination prints this, in verbose runs, before it looks at the result of fopen, so it can
// precede the error for a file that did not open.
constexpr char kMsgPrintingToFile[] = "printing bytes to file\n";
constexpr char kMsgWritingToDevice[] = "writing to device...\n";
// The project's version, from the build.
constexpr char kMsgVersion[] = "kdma_rw " KDMA_VERSION "\n";

// The table of the lines above, by stream. A line printed in pieces stands
// here by its pieces; the usage text has its own table (cli/usage.h).
struct ToolMessage {
  // Compare formats by their text, not by address: constexpr arrays in a header have internal
  // linkage, so each source file that includes it has its own copies.
  const char* format;
  bool standard_error;
};
// The array's bound is not known here, so sizeof cannot give its length; loops need
// kToolMessageCount.
extern const ToolMessage kToolMessages[];
extern const size_t kToolMessageCount;

#endif
