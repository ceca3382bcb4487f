// Every line record and replay print, as printf formats.
#ifndef KDMA_PERF_COMMANDS_STREAM_MESSAGES_H
#define KDMA_PERF_COMMANDS_STREAM_MESSAGES_H

// ---- Human lines --------------------------------------------------------------
// node, file, interface path
constexpr char kStreamRecordHead[] = "record: %s (read) to %s on %s\n";
// file, node, interface path
constexpr char kStreamReplayHead[] = "replay: %s to %s (write) on %s\n";
// chunk, buffers, the ring's size, " direct" or "", what it runs for, interval
constexpr char kStreamPlan[] = "chunks of %s, %u buffers (%s)%s; %s; a line every %g s\n";
constexpr char kStreamPlanDirect[] = ", the file unbuffered";
constexpr char kStreamPlanSize[] = "%llu bytes";
constexpr char kStreamPlanTime[] = "for %g s";
constexpr char kStreamPlanLoops[] = "passes through the file: %llu";
constexpr char kStreamPlanEndless[] = "passes until interrupted";

constexpr char kStreamIntervalHead[] =
    "   elapsed s  interval s   card MB/s   disk MB/s  card wait s  disk wait s          bytes\n";
constexpr char kStreamInterval[] = "%12.6f %11.6f %11.1f %11.1f %12.6f %12.6f %14llu\n";

// "card:" or "disk:", bytes, chunks, seconds, "requests", "writes" or
// "reads", MB/s
constexpr char kStreamSide[] = "%-5s %llu bytes in %llu chunks, %.6f s in %s: %.1f MB/s\n";
// who, what for, times, seconds, first at, longest, at
constexpr char kStreamWaited[] =
    "the %s waited for %s %llu times, %.6f s in all; first at %.6f s, the longest %.6f s at %.6f "
    "s\n";
constexpr char kStreamNeverWaited[] = "the %s never waited for %s\n";
constexpr char kStreamFreeBuffer[] = "a free buffer";
constexpr char kStreamData[] = "data";
constexpr char kStreamDiskData[] = "data from the disk";
// PASS or FAIL, bytes, file, seconds, MB/s
constexpr char kStreamRecordVerdict[] = "record: %s, %llu bytes in %s in %.6f s: %.1f MB/s%s\n";
// PASS or FAIL, bytes, file, passes, seconds, MB/s
constexpr char kStreamReplayVerdict[] =
    "replay: %s, %llu bytes from %s, passes %llu, in %.6f s: %.1f MB/s\n";
// mismatching bytes, chunks
constexpr char kStreamVerified[] = "; %llu mismatching bytes in %llu chunks";

// ---- Error lines --------------------------------------------------------------
// node, chunk, call, error, its meaning, bytes moved, asked
constexpr char kStreamRequestFailed[] =
    "%s, chunk %llu: %s failed with error %lu%s after %u of %u bytes";
constexpr char kStreamOverLimit[] =
    "%s, chunk %llu: a request ran over the time limit; %u of %u bytes moved";
constexpr char kStreamOverReported[] =
    "%s, chunk %llu: the driver reported more than a request asked for";
// node, chunk, bytes, asked
constexpr char kStreamShortRead[] =
    "Warning: %s, chunk %llu: the read ended short after %u of %u bytes; the recording ends "
    "there\n";
constexpr char kStreamShortText[] = "%s, chunk %llu: the read ended short after %u of %u bytes";
// node, chunk, mismatches, file offset, expected, got
constexpr char kStreamMismatch[] =
    "%s, chunk %llu: %llu pattern mismatches, first at file offset 0x%llx: expected 0x%02x, got "
    "0x%02x";
// file, error, its meaning, bytes done
constexpr char kStreamWriteFailed[] =
    "cannot write %s: error %lu%s; it holds the %llu bytes before, every chunk whole";
constexpr char kStreamReadFailed[] = "cannot read %s: error %lu%s after %llu bytes";
// bytes, error, its meaning
constexpr char kStreamCutFailed[] = " (but it could not be cut back to %llu bytes: error %lu%s)";
// file, " with --direct" or "", error, its meaning
constexpr char kStreamCreateFailed[] = "cannot create %s%s: error %lu%s";
constexpr char kStreamOpenFailed[] = "cannot open %s%s: error %lu%s";
constexpr char kStreamDirect[] = " unbuffered (--direct)";
constexpr char kStreamNoDirect[] = "; its file system may not take unbuffered I/O";
// FILE, a named pipe without a reader: on the run's human lines, or as a
// hint on standard error with --quiet
constexpr char kStreamWaitsForReader[] = "Waiting for a reader of %s, the recording's named pipe\n";
constexpr char kStreamWaitsHint[] = "  (waiting for a reader of %s, the recording's named pipe)\n";
// bytes on disk
constexpr char kStreamRecordInterrupted[] = "Interrupted after %llu bytes recorded\n";
constexpr char kStreamReplayInterrupted[] = "Interrupted after %llu bytes replayed\n";
// bytes, limit
constexpr char kStreamTimedOut[] = "Stopped after %llu bytes: a request ran over the %d ms limit\n";

#endif
