// Every line kdma_perf prints, as printf formats. The human lines go to
// standard output, or to standard error while an output file is standard
// output; the error lines always to standard error.
#ifndef KDMA_PERF_PERF_MESSAGES_H
#define KDMA_PERF_PERF_MESSAGES_H

#ifndef KDMA_VERSION
#define KDMA_VERSION "unknown"
#endif

constexpr char kPerfVersion[] = "kdma_perf " KDMA_VERSION "\n";

// ---- Human lines --------------------------------------------------------------
// command, node, direction, interface path
constexpr char kPerfHead[] = "%s: %s (%s) on %s\n";
// min, max, sizes per doubling, warm-up transfers, what each size runs for
constexpr char kPerfSweepPlan[] =
    "sizes %s to %s, %u per doubling; per size: warm-up transfers %llu, then %s\n";
// The same at several depths: min, max, sizes per doubling, the depths
// ("1, 8"), warm-up transfers, what each size runs for
constexpr char kPerfSweepPlanDepths[] =
    "sizes %s to %s, %u per doubling, each at depths %s; per size and depth: warm-up transfers "
    "%llu, then %s\n";
// size, warm-up transfers, what it runs for, interval
constexpr char kPerfRunPlan[] = "size %s; warm-up transfers %llu, then %s; a line every %g s\n";
constexpr char kPerfForSeconds[] = "transfers for %g s";
constexpr char kPerfForTransfers[] = "transfers %llu";

constexpr char kPerfRowHead[] =
    "      size   transfers        MB/s   transfers/s      min us      p50 us      p99 us    p99.9 "
    "us      max us   failed\n";
constexpr char kPerfRow[] = "%10s %11llu %11.1f %13.1f %11.3f %11.3f %11.3f %11.3f %11.3f %8llu\n";
// A size without a successful transfer has no latency.
constexpr char kPerfRowNoLatency[] = "%10s %11llu %11.1f %13.1f %11s %11s %11s %11s %11s %8llu\n";
// At several depths, a column of the row's after its size.
constexpr char kPerfRowHeadDepth[] =
    "      size   depth   transfers        MB/s   transfers/s      min us      p50 us      p99 us"
    "    p99.9 us      max us   failed\n";
constexpr char kPerfRowDepth[] =
    "%10s %7u %11llu %11.1f %13.1f %11.3f %11.3f %11.3f %11.3f %11.3f %8llu\n";
constexpr char kPerfRowDepthNoLatency[] =
    "%10s %7u %11llu %11.1f %13.1f %11s %11s %11s %11s %11s %8llu\n";

// Each begins with the model's name: "model", or "model at depth 8".
constexpr char kPerfModelName[] = "model";
constexpr char kPerfModelAtDepth[] = "model at depth %u";
constexpr char kPerfModel[] = "%s: t0 = %.3f us per request, B = %.1f MB/s%s\n";
constexpr char kPerfModelClamped[] = " (t0 fitted below 0, taken as 0)";
constexpr char kPerfModelSizes[] =
    "%s: B/2 at %.0f bytes (t0 x B), 0.9 B at %.0f bytes (9 t0 x B); largest residual "
    "%.2f%% (at %s)\n";
constexpr char kPerfModelRefused[] = "%s: not fitted: %s\n";

constexpr char kPerfIntervalHead[] =
    "   elapsed s  interval s        MB/s  total MB/s   transfers   failed\n";
constexpr char kPerfInterval[] = "%12.6f %11.6f %11.1f %11.1f %11llu %8llu\n";

// A run of several jobs: the head names each node with its direction.
constexpr char kPerfJobsHead[] = "%s: %s on %s\n";
constexpr char kPerfJobsHeadNode[] = "%s (%s)";
// Each direction's MB/s and the total, the transfers and failures so far.
constexpr char kPerfJobsIntervalHead[] =
    "   elapsed s   read MB/s  write MB/s  total MB/s   transfers   failed\n";
constexpr char kPerfJobsInterval[] = "%12.6f %11.1f %11.1f %11.1f %11llu %8llu\n";
// node, direction, size, transfers, failed, seconds, MB/s, transfers/s
constexpr char kPerfJobSummary[] =
    "job %s (%s): size %s, transfers %llu, failed %llu, in %.6f s: %.1f MB/s, %.1f "
    "transfers/s\n";
// direction or "total", jobs, "s" or "", transfers, failed, MB/s, transfers/s
constexpr char kPerfAggregateSummary[] =
    "%s, %llu job%s: transfers %llu, failed %llu: %.1f MB/s, %.1f transfers/s\n";
constexpr char kPerfTotal[] = "total";
constexpr char kPerfIndent[] = "  ";

// size, transfers, failed, seconds, MB/s, transfers/s
constexpr char kPerfSummary[] =
    "summary: size %s, transfers %llu, failed %llu, in %.6f s: %.1f MB/s, %.1f transfers/s\n";
constexpr char kPerfSummaryLatency[] =
    "latency: min %.3f us, p50 %.3f us, p90 %.3f us, p99 %.3f us, p99.9 %.3f us, max %.3f us, "
    "mean %.3f us\n";
constexpr char kPerfSummaryNoLatency[] = "latency: none, no transfer succeeded\n";

// ---- Error lines --------------------------------------------------------------
// A usage error: its cause, in our words, and the hint.
constexpr char kPerfUsageError[] = "Error: %s\nRun with --help for more information.\n";
// What the help flag's line says of it.
constexpr char kPerfHelpFlagHelp[] = "print this help and exit; -? and /? too";
// The causes of a command line the parser refused (parse_causes.h): the
// command (or kdma_perf), and the word or option.
constexpr char kPerfNoSuchOption[] = "%s has no option %s";
// word, command, the command's operand
constexpr char kPerfOneOperand[] = "unexpected argument %s: %s takes one %s";
constexpr char kPerfNoOperand[] = "unexpected argument %s: %s takes options only";
constexpr char kPerfUnexpectedArguments[] = "%s: unexpected arguments";
// command, operand
constexpr char kPerfNeedsOperand[] = "%s needs its %s";
constexpr char kPerfNeedsValue[] = "%s needs a value";
constexpr char kPerfGivenOnce[] = "%s can be given once";
constexpr char kPerfFlagValue[] = "%s takes no value";
// option, value
constexpr char kPerfValueNotTaken[] = "%s: %s is not a value it takes";
constexpr char kPerfExcludes[] = "%s and %s cannot both be given";
// after the option's name: the value as typed, the limits
constexpr char kPerfNotWholeNumber[] = "%s is not a whole number from %llu to %llu";
constexpr char kPerfNotASize[] =
    "%s is not a size from 1 to %llu bytes (k, M, G: 1000s; Ki, Mi, Gi: 1024s; 0x hex)";
// the word, the commands (command_table.h)
constexpr char kPerfUnknownCommand[] = "unknown command %s: the commands are %s";
// the commands (command_table.h)
constexpr char kPerfNoCommand[] = "a command is needed: the commands are %s";
constexpr char kPerfMinAboveMax[] = "--min %llu is above --max %llu";
constexpr char kPerfTwoOnStandardOutput[] = "only one of --json, --csv and --plot can be -";
constexpr char kPerfTwoOnStandardOutputOfRun[] =
    "only one of --json, --csv, --plot and --interval-csv can be -";
constexpr char kPerfJunitOnStandardOutput[] =
    "--junit - takes standard output, as another file does";
constexpr char kPerfNotAChannel[] =
    "NODE must be a DMA channel, c2h_N (read) or h2c_N (write), not %s";
constexpr char kPerfSweepOneNode[] = "a sweep takes one node, not %s";
constexpr char kPerfNodeTwice[] = "node %s is named twice: a node runs one job";
constexpr char kPerfMoreProcessors[] = "--cpu names %llu processors for %llu nodes";
// option, option, path
constexpr char kPerfSameResultFile[] = "%s and %s name the same file, %s";
constexpr char kPerfSameStandardOutput[] = "%s and %s cannot both be -";
constexpr char kPerfOneNodeOutputs[] = "--csv takes a run of one node";
constexpr char kPerfIntervalTooShort[] =
    "--interval: %s is shorter than %g s, the shortest interval a line can mean";

// Each "error %lu%s" is an error number and, for the numbers users meet,
// its meaning in parentheses (ErrorMeaningNote).
// A set-up failure: one of the causes below.
constexpr char kPerfSetupError[] = "Error: %s\n";
constexpr char kPerfNoEnumeration[] = "the device enumeration cannot start: error %lu%s";
constexpr char kPerfNoDevice[] = "no device found";
// After the set-up line of no device, on standard error.
constexpr char kPerfNoCard[] =
    "No card found: is its driver installed? See the README, \"Finding the card\"\n";
// Where the backend says where it looked: after the line of an enumeration
// that cannot start, what the folder it lists was (a variable named it, or
// it is the backend's own); after kPerfNoCard, that no node is there.
constexpr char kPerfNoCardNamedFolder[] = "No card found: %s names %s, which %s\n";
constexpr char kPerfNoCardFolder[] =
    "No card found: the card's nodes are looked for in %s, which %s\n";
constexpr char kPerfFolderMissing[] = "does not exist";
constexpr char kPerfFolderNotAFolder[] = "is not a folder";
constexpr char kPerfFolderUnreadable[] = "cannot be read";
constexpr char kPerfNoNodesInNamedFolder[] =
    "  (%s names %s, where no <prefix>_control, _user, _h2c_N or _c2h_N node is)\n";
constexpr char kPerfNoNodesInFolder[] =
    "  (no <prefix>_control, _user, _h2c_N or _c2h_N node is in %s: is the card's driver loaded? "
    "lsmod lists the loaded drivers, dmesg says why one did not load)\n";
// A request of the guarded run over its limit, or stuck in the driver after
// its cancel, on standard error.
constexpr char kPerfReadTimeout[] =
    "Error: ReadFile from device %s did not complete within %d ms\n";
constexpr char kPerfWriteTimeout[] =
    "Error: WriteFile to device %s did not complete within %d ms\n";
constexpr char kPerfOpenTimeout[] = "Error: opening %s did not complete within %d ms\n";
constexpr char kPerfOpenStuck[] = "Error: opening %s is stuck in the driver; ending the run\n";
constexpr char kPerfReadStuck[] = "Error: ReadFile on %s is stuck in the driver; ending the run\n";
constexpr char kPerfWriteStuck[] =
    "Error: WriteFile on %s is stuck in the driver; ending the run\n";
// An enumeration that ended at a device's path query, on standard error.
constexpr char kPerfEnumLengthFailed[] = "SetupDiGetDeviceInterfaceDetail - get length failed\n";
constexpr char kPerfEnumHeapFailed[] = "HeapAlloc failed\n";
constexpr char kPerfEnumDetailFailed[] = "SetupDiGetDeviceInterfaceDetail - get detail failed\n";
constexpr char kPerfDeviceNotFound[] = "device %lld not found (%u found)";
constexpr char kPerfNodePathTooLong[] = "the path of node %s is longer than %u characters";
constexpr char kPerfOpenFailed[] = "cannot open %s: error %lu%s";
constexpr char kPerfQueueFailed[] = "cannot keep %u requests in flight on %s: %s: error %lu%s";
// After a node's open failure, where the backend can tell.
constexpr char kPerfCardNodes[] = "  (the nodes of this card: %s)\n";
constexpr char kPerfOpenAdvice[] = "  (%s)\n";
constexpr char kPerfPositionFailed[] = "cannot position %s at 0x%llx: error %lu%s";
constexpr char kPerfBufferFailed[] =
    "cannot allocate a host buffer of %llu bytes aligned to %llu: error %lu%s";
constexpr char kPerfPinFailed[] = "cannot pin the process to processor %d: error %lu%s";
constexpr char kPerfPinJobFailed[] = "cannot pin job %s to processor %d: error %lu%s";
constexpr char kPerfOutputOpenFailed[] = "cannot open %s for writing: error %lu%s";
// result path, node, node path
constexpr char kPerfResultOnNode[] = "cannot write %s: it is the card's node %s (%s)";
// After the run: a result file that could not be written.
constexpr char kPerfOutputWriteFailed[] = "Error: cannot write %s\n";
constexpr char kPerfStandardOutput[] = "standard output";
constexpr char kPerfStandardOutputFailed[] = "Error writing standard output\n";
constexpr char kPerfLogWaitsForReader[] = "Waiting for a reader of %s, the log's named pipe\n";
// A result document's named pipe at the end of the run, on the human
// lines' stream, or on standard error with --quiet.
constexpr char kPerfDocumentWaitsForReader[] =
    "Waiting for a reader of %s, a result file's named pipe\n";
constexpr char kPerfDocumentWaitsHint[] =
    "  (waiting for a reader of %s, a result file's named pipe)\n";
// An interrupt before the first transfer, and the cause the documents give.
constexpr char kPerfSetupInterrupted[] =
    "Interrupted during the set-up, before the first transfer\n";
constexpr char kPerfSetupStuckCause[] = "a request of the set-up is stuck in the driver";
constexpr char kPerfSetupInterruptedCause[] =
    "interrupted during the set-up, before the first transfer";

constexpr char kPerfVerifyIgnored[] = "Warning: --verify applies to c2h reads; ignored for %s\n";
// A sweep's JUnit case of a size at one of several depths: after its name.
constexpr char kPerfCaseAtDepth[] = " at depth %u";
constexpr char kPerfDepthTwice[] = "%s is in the list twice";
constexpr char kPerfNoQueue[] =
    "  (the %s backend makes one request at a time: --iodepth %s runs at depth 1)\n";
constexpr char kPerfEopIgnored[] = "Warning: --eop applies to c2h reads; ignored for %s\n";

// A failed transfer, the first of its size: node, size, "warm-up " or "",
// its number in the size's transfers (from 1), then what went wrong.
constexpr char kPerfWarmUp[] = "warm-up ";
constexpr char kPerfRequestFailed[] =
    "Error: %s at %s, %stransfer %llu: %s failed with error %lu%s after %u of %u bytes\n";
constexpr char kPerfEmptyCompletion[] =
    "Error: %s at %s, %stransfer %llu: an empty completion after %u of %u bytes\n";
constexpr char kPerfOverLimit[] =
    "Error: %s at %s, %stransfer %llu: a request ran over the time limit; %u of %u bytes moved\n";
constexpr char kPerfOverReported[] =
    "Error: %s at %s, %stransfer %llu: the driver reported more than a request asked for\n";
constexpr char kPerfMismatch[] =
    "Error: %s at %s, %stransfer %llu: %llu pattern mismatches, first at offset 0x%llx: expected "
    "0x%02x, got 0x%02x\n";
// After a mismatch whose bytes are the pattern all the same, begun where
// the other kind of pattern begins it.
constexpr char kPerfPatternContinued[] =
    "  (the bytes are the pattern begun at 0x%02x: the card continues it from transfer to "
    "transfer; kdma_perf --pattern continue checks such a card)\n";
constexpr char kPerfPatternRestarted[] =
    "  (the bytes are the pattern begun at 0x00: the card begins it anew with each transfer; "
    "kdma_perf --pattern restart checks such a card)\n";

// The figures so far, asked for by kill -USR1: node, direction, size,
// transfers, failed, seconds, MB/s, transfers/s.
constexpr char kPerfProgress[] =
    "progress: %s (%s) at %s: transfers %llu, failed %llu, in %.6f s: %.1f MB/s, %.1f "
    "transfers/s\n";

// size, transfers counted at that size
constexpr char kPerfInterrupted[] = "Interrupted at %s, transfers counted there: %llu\n";
// A request failed with an error that says the device is gone: the error
// and its meaning; the line names the size first.
constexpr char kPerfDeviceGoneCause[] = "the device is gone, error %lu%s";
constexpr char kPerfDeviceGone[] = "Stopped at %s: the device is gone, error %lu%s\n";
// size, limit
constexpr char kPerfTimedOut[] = "Stopped at %s: a request ran over the %d ms limit\n";

#endif
