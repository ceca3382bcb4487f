#include "tools/kdma_rw/prepare.h"

#include <cstdio>

#include "core/host_buffer.h"
#include "sys/sys.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"

namespace {

bool AllocateTransferBuffer(const Console& console, const Backend& backend, RunOptions* options) {
  FreeHostBuffer(options->data);
  uint32_t error = 0;
  options->data = AllocRunBuffer(console, &backend, options->length, options->alignment, &error);
  if (options->data) return true;
  ErrorPrint(console, kMsgAllocationError, options->length, (unsigned long)error);
  PrintErrorMeaning(console, error);
  return false;
}

// The file's size from its end position; false when the file cannot be
// positioned (a pipe, say), since no size may come from a failed query.
bool FileSize(FILE* file, int64_t* size) {
  if (SysSeek(file, 0, SEEK_END) != 0) return false;
  *size = SysTell(file);
  return *size >= 0 && SysSeek(file, 0, SEEK_SET) == 0;
}

bool LoadInputFile(const Console& console, const Backend& backend, RunOptions* options) {
  FILE* file = SysOpenForReading(options->file_name);
  if (!file) {
    uint32_t error = SysFileOpenError(options->file_name);
    ErrorPrint(console, kMsgCouldNotOpenFile, options->file_name);
    PrintErrorMeaning(console, error);
    return false;
  }
  if (options->length == 0) {
    int64_t size;
    if (!FileSize(file, &size)) {
      ErrorPrint(console, kMsgFileSizeError, options->file_name);
      fclose(file);
      return false;
    }
    // Only the low 32 bits of the size count.
    options->length = (uint32_t)size;
  }
  if (!AllocateTransferBuffer(console, backend, options)) {
    fclose(file);
    return false;
  }
  options->length = (uint32_t)fread(options->data, 1, options->length, file);
  // A short file only shortens the transfer; a read that failed (a folder,
  // a device error) must not pass for one.
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    ErrorPrint(console, kMsgFileReadError, options->file_name);
    return false;
  }
  Print(console, kMsgBytesFromFile, options->length, options->file_name);
  return true;
}

}  // namespace

uint8_t* AllocRunBuffer(const Console& console, const Backend* backend, uint64_t size,
                        uint64_t alignment, uint32_t* error) {
  VerbosePrint(console, kMsgAllocating, (unsigned long long)HostBufferSize(size),
               (unsigned long long)HostBufferAlignment(alignment));
  return AllocHostBuffer(backend, size, alignment, error);
}

PrepareResult PrepareTransferBuffer(const Console& console, const Backend& backend,
                                    RunOptions* options) {
  if (options->direction == kDirectionRead) {
    if (options->length == 0) options->length = 4;
    return AllocateTransferBuffer(console, backend, options) ? kPrepared : kPrepareFailed;
  }

  VerbosePrint(console, kMsgWritingToDevice);
  if (options->file_name && !LoadInputFile(console, backend, options)) return kPrepareFailed;
  if (!options->data) {
    Print(console, kMsgNoData);
    return kNoWriteData;
  }
  return kPrepared;
}
