#include "tools/kdma_rw/prepare.h"

#include <cstdio>

#include "core/host_buffer.h"
#include "sys/sys.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"

namespace {

bool AllocateTransferBuffer(const Backend& backend, RunOptions* options) {
  FreeHostBuffer(options->data);
  uint32_t error = 0;
  options->data = AllocHostBuffer(&backend, options->length, options->alignment, &error);
  if (options->data) return true;
  ErrorPrint(kMsgAllocationError, options->length, (unsigned long)error);
  return false;
}

// The file's size from its end position; false when the file cannot be
// positioned (a pipe, say), since no size may come from a failed query.
bool FileSize(FILE* file, int64_t* size) {
  if (SysSeek(file, 0, SEEK_END) != 0) return false;
  *size = SysTell(file);
  return *size >= 0 && SysSeek(file, 0, SEEK_SET) == 0;
}

bool LoadInputFile(const Backend& backend, RunOptions* options) {
  FILE* file = fopen(options->file_name, "rb");
  if (!file) {
    ErrorPrint(kMsgCouldNotOpenFile, options->file_name);
    return false;
  }
  if (options->length == 0) {
    int64_t size;
    if (!FileSize(file, &size)) {
      ErrorPrint(kMsgFileSizeError, options->file_name);
      fclose(file);
      return false;
    }
    // Only the low 32 bits of the size count.
    options->length = (uint32_t)size;
  }
  if (!AllocateTransferBuffer(backend, options)) {
    fclose(file);
    return false;
  }
  options->length = (uint32_t)fread(options->data, 1, options->length, file);
  // A short file only shortens the transfer; a read that failed (a folder,
  // a device error) must not pass for one.
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    ErrorPrint(kMsgFileReadError, options->file_name);
    return false;
  }
  Print(kMsgBytesFromFile, options->length, options->file_name);
  return true;
}

}  // namespace

PrepareResult PrepareTransferBuffer(const Backend& backend, RunOptions* options) {
  if (options->direction == kDirectionRead) {
    if (options->length == 0) options->length = 4;
    return AllocateTransferBuffer(backend, options) ? kPrepared : kPrepareFailed;
  }

  VerbosePrint(kMsgWritingToDevice);
  if (options->file_name && !LoadInputFile(backend, options)) return kPrepareFailed;
  if (!options->data) {
    Print(kMsgNoData);
    return kNoWriteData;
  }
  return kPrepared;
}
