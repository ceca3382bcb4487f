#include "tools/kdma_rw/run.h"

#include <cstdio>
#include <cstring>

#include "tools/kdma_rw/command_line.h"
#include "tools/kdma_rw/usage.h"
#include "core/discovery.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"
#include "core/ascii.h"
#include "sys/win32.h"
#include "tools/kdma_rw/prepare.h"
#include "tools/kdma_rw/rounds.h"
#include "tools/kdma_rw/run_options.h"
#include "core/throughput.h"

namespace {

// What one run holds from its start to its release step.
struct Run {
  RunOptions options;
  char interface_path[kMaxDevicePath];
  char node_path[kMaxDevicePath];
  HANDLE handle = INVALID_HANDLE_VALUE;
  ThroughputClock clock;
  DataDestination data_out;  // a single read's -f file, opened before the read
};

// Raw received bytes on standard output: the tool's own lines move to
// standard error, so that standard output carries the data alone.
bool RawToStandardOutput(const RunOptions& options) {
  return options.direction == kDirectionRead && options.binary && !options.file_name;
}

// Verification applies to DMA reads: not to writes, nor to the two nodes
// that are not DMA channels.
void GuardVerification(RunOptions* options) {
  if (!options->verify) return;
  if (options->direction == kDirectionWrite || EqualsIgnoringCase(options->devnode, kNodeControl) ||
      EqualsIgnoringCase(options->devnode, kNodeUser)) {
    ErrorPrint(kMsgVerifyIgnored);
    options->verify = 0;
  }
}

int Execute(int argc, char** argv, Run* run) {
  RunOptions& options = run->options;
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    Print(kMsgVersion);
    return kStatusAllRoundsPassed;
  }
  if (!ParseCommandLine(argc, argv, &options)) return kStatusSetupFailed;
  SetVerbose(options.verbose != 0);
  if (RawToStandardOutput(options)) SetStatusStream(stderr);
  if (options.cpu >= 0 && !PinToCpu(options.cpu)) return kStatusSetupFailed;
  if (!FindDevice(options.device, run->interface_path)) return kStatusSetupFailed;
  NodeRequest request = {options.devnode, options.direction, options.eop_flush != 0,
                         options.address};
  if (!OpenDeviceNode(run->interface_path, request, run->node_path, &run->handle))
    return kStatusSetupFailed;
  GuardVerification(&options);
  InitClock(&run->clock);
  switch (PrepareTransferBuffer(&options)) {
    case kPrepared:
      break;
    case kNoWriteData:
      PrintUsage(options.program_name);
      return kStatusSetupFailed;
    case kPrepareFailed:
      return kStatusSetupFailed;
  }
  // Card-to-host data cannot be read twice: the file that is to hold it is
  // opened before the card is read.
  if (options.direction == kDirectionRead && options.file_name && options.repeat == 1 &&
      !OpenDataFile(options.file_name, &run->data_out))
    return kStatusSetupFailed;
  RoundTarget target;
  target.handle = run->handle;
  target.node_path = run->node_path;
  target.data_out = &run->data_out;
  RoundsOutcome outcome = RunRounds(target, options, &run->clock);
  return outcome.failed > 0 || outcome.interrupted ? kStatusRoundFailed : kStatusAllRoundsPassed;
}

}  // namespace

bool PinToCpu(int32_t cpu) {
  DWORD_PTR mask = (DWORD_PTR)1 << (cpu % 64);
  if (!SetProcessAffinityMask(GetCurrentProcess(), mask)) {
    ErrorPrint(kMsgPinFailed, cpu, (unsigned long)GetLastError());
    return false;
  }
  Print(kMsgPinned, cpu);
  return true;
}

int RunMain(int argc, char** argv) {
  Run run;
  SetVerbose(false);
  SetStatusStream(stdout);
  int status = Execute(argc, argv, &run);
  if (run.data_out.stream) fclose(run.data_out.stream);
  if (run.handle != INVALID_HANDLE_VALUE) CloseHandle(run.handle);
  ReleaseRunOptions(&run.options);
  SetVerbose(false);
  SetStatusStream(stdout);
  // What the run wrote to standard output must have got there, the last
  // buffered block included.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    ErrorPrint(kMsgStdoutWriteError);
    clearerr(stdout);
    if (status == kStatusAllRoundsPassed) status = kStatusRoundFailed;
  }
  return status;
}
