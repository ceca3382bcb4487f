/*
 * Sends received bytes to a file or to standard output, as a hex dump or raw. OpenDataFile sets up
 * the DataDestination first; a null stream in it means standard output. Writing to a file also
 * closes it, so one open serves one write.
 */
#include "tools/kdma_rw/presentation.h"

#include "sys/sys.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/hex_dump.h"
#include "tools/kdma_rw/messages.h"

namespace {

// Closes even after a failed write, so the stream is not leaked. fclose writes out what is still
// buffered, so a full disk may show only here.
bool CloseDestination(const Console& console, DataDestination* destination, bool written) {
  if (!destination->stream) return written;
  if (fclose(destination->stream) != 0) written = false;
  destination->stream = nullptr;
  if (!written) ErrorPrint(console, kMsgFileWriteError, destination->file_name);
  return written;
}

}  // namespace

bool OpenDataFile(const Console& console, const char* file_name, DataDestination* destination) {
  destination->file_name = file_name;
  destination->stream = fopen(file_name, "wb");
  // Taken before VerbosePrint, whose own output may change errno.
  const uint32_t error = destination->stream ? 0 : SysFileOpenError(file_name);
  VerbosePrint(console, kMsgPrintingToFile);
  if (destination->stream) return true;
  ErrorPrint(console, kMsgCouldNotOpenFile, file_name);
  PrintErrorMeaning(console, error);
  return false;
}

bool DumpBytes(const Console& console, DataDestination* destination, uint64_t base_address,
               const uint8_t* bytes, uint64_t count) {
  // A dump to stdout may still be partly buffered on return.
  FILE* stream = destination->stream ? destination->stream : stdout;
  bool written = WriteHexDump(stream, base_address, bytes, count);
  return CloseDestination(console, destination, written);
}

bool WriteRawBytes(const Console& console, DataDestination* destination, const uint8_t* bytes,
                   uint64_t count) {
  if (destination->stream) {
    bool written = fwrite(bytes, 1, (size_t)count, destination->stream) == (size_t)count;
    return CloseDestination(console, destination, written);
  }
  // Where the runtime's standard output is a text stream, each 0x0A byte
  // would leave as 0x0D 0x0A: raw bytes go out in binary mode, and the
  // stream returns to its mode for what follows.
  fflush(stdout);
  int mode = SysBinaryStdout();
  bool written = fwrite(bytes, 1, (size_t)count, stdout) == (size_t)count;
  // Must precede the mode's return, or bytes still buffered would leave in text mode; it also
  // catches errors fwrite could not see.
  if (fflush(stdout) != 0) written = false;
  SysRestoreStdout(mode);
  return written;
}

bool PresentReceivedData(const Console& console, DataDestination* destination, bool binary,
                         uint64_t address, const uint8_t* bytes, uint32_t count) {
  if (binary) return WriteRawBytes(console, destination, bytes, count);
  return DumpBytes(console, destination, address, bytes, count);
}
