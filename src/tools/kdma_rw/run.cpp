#include "tools/kdma_rw/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/discovery.h"
#include "core/node_names.h"
#include "core/nodes.h"
#include "core/throughput.h"
#include "core/watchdog.h"
#include "sys/errors.h"
#include "sys/sys.h"
#include "tools/kdma_rw/command_line.h"
#include "tools/kdma_rw/console.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/prepare.h"
#include "tools/kdma_rw/rounds.h"
#include "tools/kdma_rw/run_options.h"
#include "tools/kdma_rw/usage.h"

namespace {

// What one run holds from its start to its release step.
struct Run {
  const Backend* backend = nullptr;
  Console console;
  RunOptions options;
  char interface_path[kMaxDevicePath];
  char node_path[kMaxDevicePath];
  NodeHandle node = kNoNode;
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
void GuardVerification(const Console& console, RunOptions* options) {
  if (!options->verify) return;
  const NodeInfo* node = FindNodeInfo(options->devnode, true);
  if (options->direction == kDirectionWrite || (node && node->kind == NodeKind::kMemory)) {
    ErrorPrint(console, kMsgVerifyIgnored);
    options->verify = 0;
  }
}

// Where the backend looked for the card, when it says: after the line of
// an enumeration that cannot start, what the folder was; after the hint of
// no card, that the folder holds no node.
void PrintSearchPlace(const Console& console, const Backend& backend, bool started) {
  if (!backend.search_place) return;
  SearchPlace place;
  backend.search_place(&place);
  const char* folder = place.folder.c_str();
  const char* named_by = place.named_by.c_str();
  if (started) {
    if (place.named_by.empty())
      ErrorPrint(console, kMsgNoNodesInFolder, folder);
    else
      ErrorPrint(console, kMsgNoNodesInNamedFolder, named_by, folder);
    return;
  }
  const char* what = place.state == SearchPlace::State::kMissing      ? kMsgFolderMissing
                     : place.state == SearchPlace::State::kNotAFolder ? kMsgFolderNotAFolder
                                                                      : kMsgFolderUnreadable;
  if (place.named_by.empty())
    ErrorPrint(console, kMsgNoCardFolder, folder, what);
  else
    ErrorPrint(console, kMsgNoCardNamedFolder, named_by, folder, what);
}

// Discovery's lines: a step that failed at a device, then the count; the
// enumeration that cannot start has its line alone, and where the backend
// looked. False when the run ends here.
bool FindTheDevice(const Console& console, const Backend& backend, int64_t wanted,
                   char* interface_path) {
  DeviceSearch search = FindDevice(backend, wanted);
  switch (search.end) {
    case EnumerationEnd::kComplete:
      break;
    case EnumerationEnd::kCannotStart:
      ErrorPrint(console, kMsgEnumerationInvalid);
      PrintSearchPlace(console, backend, false);
      return false;
    case EnumerationEnd::kLengthFailed:
      ErrorPrint(console, kMsgLengthFailed);
      break;
    case EnumerationEnd::kHeapFailed:
      ErrorPrint(console, kMsgHeapAllocFailed);
      break;
    case EnumerationEnd::kDetailFailed:
      ErrorPrint(console, kMsgDetailFailed);
      break;
  }
  memcpy(interface_path, search.interface_path, kMaxDevicePath);
  Print(console, kMsgDevicesFound, search.count);
  if (wanted >= (int64_t)search.count)
    ErrorPrint(console, kMsgDeviceNotFound, (unsigned)wanted, search.count);
  // An enumeration that ran to its end and found nothing: most often the
  // driver is missing or the card is not in the system. One that failed at
  // a device has its own line.
  if (search.count == 0 && search.end == EnumerationEnd::kComplete) {
    ErrorPrint(console, kMsgNoCard);
    PrintSearchPlace(console, backend, true);
  }
  if (wanted >= (int64_t)search.count) return false;
  if (!search.found) return false;
  VerbosePrint(console, kMsgBasePath, interface_path);
  return true;
}

// The open under a guard of its own, as the rounds' requests are under
// theirs: -t bounds it and an interrupt ends it (it then fails with 995).
// One stuck in the driver after its cancel ends the process, status 255.
void OnOpenStuck(void* context, const RequestWatch& watch) {
  FlushStatus(*(const Console*)context);
  ErrorPrint(*(const Console*)context, kMsgOpenStuck, watch.node_path);
}

void EndSetUp(void*) { SysEndProcess(kStatusSetupFailed & 0xff); }

NodeOpening GuardedOpen(const Console& console, const Backend& backend, const char* node_path,
                        bool eop_flush, uint64_t address, int32_t timeout_ms, bool* timed_out) {
  GuardEvents events;
  events.on_stuck = OnOpenStuck;
  events.end_process = EndSetUp;
  events.context = (void*)&console;
  RunGuard guard;
  StartGuard(&guard, timeout_ms, events);
  RequestWatch watch;
  watch.opens = true;
  WatchThisThread(&guard, &watch, backend, false, node_path);
  NodeOpening opening = OpenNodeAt(backend, node_path, eop_flush, address, &watch);
  *timed_out = TimedOut(&watch);
  UnwatchThisThread(&guard, &watch);
  StopGuard(&guard);
  return opening;
}

// The nodes the card has, where the backend can tell; else the names the
// tool documents.
void PrintNodeNames(const Console& console, const Backend& backend, const char* interface_path) {
  if (!backend.nodes_of) {
    ErrorPrint(console, kMsgNodeNames);
    return;
  }
  ErrorPrint(console, kMsgCardNodes, CardNodeNames(backend, interface_path).c_str());
}

// The node's path, the lines of its mode, the open and the positioning.
// False when the run ends here; an opened node is in *node all the same.
bool OpenTheNode(const Console& console, const Backend& backend, const RunOptions& options,
                 const char* interface_path, char* node_path, NodeHandle* node) {
  *node = kNoNode;
  if (!ComposeNodePath(backend, interface_path, options.devnode, node_path)) {
    ErrorPrint(console, kMsgNodePathTooLong, options.devnode, kMaxDevicePath - 1);
    return false;
  }
  VerbosePrint(console, kMsgDeviceNode, options.devnode);
  bool eop_flush = false;
  if (options.eop_flush) {
    if (options.direction == kDirectionRead) {
      Print(console, kMsgEopOpen);
      eop_flush = true;
    } else {
      ErrorPrint(console, kMsgEopIgnored);
    }
  }
  bool timed_out = false;
  NodeOpening opening = GuardedOpen(console, backend, node_path, eop_flush, options.address,
                                    options.timeout_ms, &timed_out);
  *node = opening.node;
  switch (opening.failure) {
    case OpenFailure::kNone:
      return true;
    case OpenFailure::kPathTooLong:  // made above
      return false;
    case OpenFailure::kOpen:
      ErrorPrint(console, kMsgOpenError, (unsigned long)opening.error);
      PrintErrorNotes(console, backend, opening.error);
      if (timed_out) ErrorPrint(console, kMsgOpenOverLimit, options.timeout_ms);
      if (const char* advice = backend.open_advice ? backend.open_advice(opening.error) : nullptr)
        ErrorPrint(console, kMsgOpenAdvice, advice);
      // A node the driver does not offer: most often a mistyped name.
      if (opening.error == kErrorFileNotFound) PrintNodeNames(console, backend, interface_path);
      return false;
    case OpenFailure::kPosition:
      ErrorPrint(console, kMsgSeekError, (unsigned long)opening.error);
      PrintErrorNotes(console, backend, opening.error);
      return false;
  }
  return false;
}

// A single read's -f file that is one of the card's own nodes would be
// emptied by its open and then given the dump (on a channel, sent down
// it): refused before any node is opened. False when the run ends here.
bool OutputFileIsNoNode(const Console& console, const Backend& backend, const RunOptions& options,
                        const char* interface_path) {
  if (options.direction != kDirectionRead || !options.file_name || options.repeat != 1) return true;
  char node_path[kMaxDevicePath];
  for (const NodeInfo& node : kNodeTable) {
    if (!ComposeNodePath(backend, interface_path, node.name, node_path)) continue;
    if (!SysSameFile(options.file_name, node_path)) continue;
    ErrorPrint(console, kMsgFileIsNode, options.file_name, node.name);
    return false;
  }
  return true;
}

int Execute(int argc, char** argv, Run* run) {
  const Backend& backend = *run->backend;
  RunOptions& options = run->options;
  Console& console = run->console;
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    Print(console, kMsgVersion);
    return kStatusAllRoundsPassed;
  }
  // Help asked for the way the platforms' programs are asked is an answer,
  // not a refused command line; -h and -? keep the status of one.
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    PrintUsage(console, argv[0] ? argv[0] : options.program_name);
    return kStatusAllRoundsPassed;
  }
  if (!ParseCommandLine(console, argc, argv, &options)) return kStatusSetupFailed;
  console.verbose = options.verbose != 0;
  if (RawToStandardOutput(options)) console.status = stderr;
  // A negative processor is the default's no pinning, also given last
  // (-P 3 -P -1).
  if (options.cpu >= 0 && !PinToCpu(console, options.cpu)) return kStatusSetupFailed;
  if (!FindTheDevice(console, backend, options.device, run->interface_path))
    return kStatusSetupFailed;
  if (!OutputFileIsNoNode(console, backend, options, run->interface_path))
    return kStatusSetupFailed;
  if (!OpenTheNode(console, backend, options, run->interface_path, run->node_path, &run->node))
    return kStatusSetupFailed;
  GuardVerification(console, &options);
  InitClock(&run->clock, backend);
  switch (PrepareTransferBuffer(console, backend, &options)) {
    case kPrepared:
      break;
    case kNoWriteData:
      PrintUsage(console, options.program_name);
      return kStatusSetupFailed;
    case kPrepareFailed:
      return kStatusSetupFailed;
  }
  // Card-to-host data cannot be read twice: the file that is to hold it is
  // opened before the card is read.
  if (options.direction == kDirectionRead && options.file_name && options.repeat == 1 &&
      !OpenDataFile(console, options.file_name, &run->data_out))
    return kStatusSetupFailed;
  RoundTarget target;
  target.backend = &backend;
  target.node = run->node;
  target.node_path = run->node_path;
  target.data_out = &run->data_out;
  RoundsOutcome outcome = RunRounds(console, target, options, &run->clock);
  return outcome.failed > 0 || outcome.interrupted ? kStatusRoundFailed : kStatusAllRoundsPassed;
}

}  // namespace

bool PinToCpu(const Console& console, int32_t cpu) {
  // A processor the mask cannot hold is refused as the system refuses one
  // it does not have, never taken as another.
  uint32_t error = 0;
  if (!SysPinProcess(cpu, &error)) {
    ErrorPrint(console, kMsgPinFailed, cpu, (unsigned long)error);
    PrintErrorMeaning(console, error);
    return false;
  }
  Print(console, kMsgPinned, cpu);
  return true;
}

int RunMain(int argc, char** argv, const Backend& backend) {
  Run run;
  run.backend = &backend;
  run.options.backend = &backend;
  int status = Execute(argc, argv, &run);
  if (run.data_out.stream) fclose(run.data_out.stream);
  if (run.node != kNoNode) backend.close(run.node);
  ReleaseRunOptions(&run.options);
  // What the run wrote to standard output must have got there, the last
  // buffered block included.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    ErrorPrint(run.console, kMsgStdoutWriteError);
    clearerr(stdout);
    if (status == kStatusAllRoundsPassed) status = kStatusRoundFailed;
  }
  return status;
}
