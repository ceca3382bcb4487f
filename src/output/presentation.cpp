#include "presentation.h"

#include <cstdio>

#include "../cli/run_options.h"
#include "../platform/win32.h"
#include "console.h"
#include "hex_dump.h"

namespace {

bool DestinationIsFile(void) {
  return g_options.file_name && g_options.direction == kDirectionRead;
}

// Standard output, or the output file. A file that cannot be opened is
// reported with the tool's wording for files; nothing is written.
FILE* OpenDestination(void) {
  if (!DestinationIsFile()) return stdout;
  FILE* file = fopen(g_options.file_name, "wb");
  VerbosePrint("printing bytes to file\n");
  if (!file) ErrorPrint("Could not open file <%s>\n", g_options.file_name);
  return file;
}

bool CloseDestination(FILE* stream, bool written) {
  if (stream == stdout) return written;
  if (fclose(stream) != 0) written = false;
  if (!written) ErrorPrint("Error writing file <%s>\n", g_options.file_name);
  return written;
}

}  // namespace

bool DumpBytes(uint64_t base_address, const uint8_t* bytes, uint64_t count) {
  FILE* stream = OpenDestination();
  if (!stream) return false;
  bool written = WriteHexDump(stream, base_address, bytes, count);
  return CloseDestination(stream, written);
}

bool WriteRawBytes(const uint8_t* bytes, uint64_t count) {
  FILE* stream = OpenDestination();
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
  return CloseDestination(stream, written);
}

bool PresentReceivedData(uint32_t count) {
  if (g_options.binary) return WriteRawBytes(g_options.data, count);
  return DumpBytes(g_options.address, g_options.data, count);
}
