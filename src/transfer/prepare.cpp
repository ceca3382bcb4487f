#include "prepare.h"

#include <cstdio>

#include "../cli/run_options.h"
#include "../cli/usage.h"
#include "../output/console.h"
#include "../platform/win32.h"
#include "host_buffer.h"

namespace {

bool AllocateTransferBuffer(void) {
  FreeHostBuffer(g_options.data);
  g_options.data = AllocHostBuffer(g_options.length, g_options.alignment);
  if (g_options.data) return true;
  ErrorPrint("Error allocating %u bytes of memory, error code: %lu\n", g_options.length,
             (unsigned long)GetLastError());
  return false;
}

// The file's size from its end position; false when the file cannot be
// positioned (a pipe, say), since no size may come from a failed query.
bool FileSize(FILE* file, int64_t* size) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  *size = _ftelli64(file);
  return *size >= 0 && _fseeki64(file, 0, SEEK_SET) == 0;
}

bool LoadInputFile(void) {
  FILE* file = fopen(g_options.file_name, "rb");
  if (!file) {
    ErrorPrint("Could not open file <%s>\n", g_options.file_name);
    return false;
  }
  if (g_options.length == 0) {
    int64_t size;
    if (!FileSize(file, &size)) {
      ErrorPrint("Error: could not determine the size of file <%s>; give the length with -l\n",
                 g_options.file_name);
      fclose(file);
      return false;
    }
    // Only the low 32 bits of the size count.
    g_options.length = (uint32_t)size;
  }
  if (!AllocateTransferBuffer()) {
    fclose(file);
    return false;
  }
  g_options.length = (uint32_t)fread(g_options.data, 1, g_options.length, file);
  // A short file only shortens the transfer; a read that failed (a folder,
  // a device error) must not pass for one.
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    ErrorPrint("Error reading file <%s>\n", g_options.file_name);
    return false;
  }
  Print("%u bytes read from file %s\n", g_options.length, g_options.file_name);
  return true;
}

}  // namespace

bool PrepareTransferBuffer(void) {
  if (g_options.direction == kDirectionRead) {
    if (g_options.length == 0) g_options.length = 4;
    return AllocateTransferBuffer();
  }

  VerbosePrint("writing to device...\n");
  if (g_options.file_name && !LoadInputFile()) return false;
  if (!g_options.data) {
    Print("Error! No valid data given!\n");
    PrintUsage(g_options.program_name);
    return false;
  }
  return true;
}
