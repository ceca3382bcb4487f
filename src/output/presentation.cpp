#include "output/presentation.h"

#include <cstdio>

#include "output/console.h"
#include "output/hex_dump.h"
#include "output/messages.h"
#include "platform/win32.h"

namespace {

// Standard output, or the output file. A file that cannot be opened is
// reported with the tool's wording for files; nothing is written.
FILE* OpenDestination(const char* file_name) {
  if (!file_name) return stdout;
  FILE* file = fopen(file_name, "wb");
  VerbosePrint(kMsgPrintingToFile);
  if (!file) ErrorPrint(kMsgCouldNotOpenFile, file_name);
  return file;
}

bool CloseDestination(const char* file_name, FILE* stream, bool written) {
  if (stream == stdout) return written;
  if (fclose(stream) != 0) written = false;
  if (!written) ErrorPrint(kMsgFileWriteError, file_name);
  return written;
}

}  // namespace

bool DumpBytes(const char* file_name, uint64_t base_address, const uint8_t* bytes, uint64_t count) {
  FILE* stream = OpenDestination(file_name);
  if (!stream) return false;
  bool written = WriteHexDump(stream, base_address, bytes, count);
  return CloseDestination(file_name, stream, written);
}

bool WriteRawBytes(const char* file_name, const uint8_t* bytes, uint64_t count) {
  FILE* stream = OpenDestination(file_name);
  if (!stream) return false;
  bool written;
  if (stream == stdout) {
    // Where the runtime's standard output is a text stream, each 0x0A byte
    // would leave as 0x0D 0x0A: raw bytes go out in binary mode, and the
    // stream returns to its mode for the lines that follow.
    fflush(stdout);
    int mode = _setmode(_fileno(stdout), _O_BINARY);
    written = fwrite(bytes, 1, (size_t)count, stdout) == (size_t)count;
    fflush(stdout);
    if (mode != -1) _setmode(_fileno(stdout), mode);
  } else {
    written = fwrite(bytes, 1, (size_t)count, stream) == (size_t)count;
  }
  return CloseDestination(file_name, stream, written);
}

bool PresentReceivedData(const char* file_name, bool binary, uint64_t address, const uint8_t* bytes,
                         uint32_t count) {
  if (binary) return WriteRawBytes(file_name, bytes, count);
  return DumpBytes(file_name, address, bytes, count);
}
