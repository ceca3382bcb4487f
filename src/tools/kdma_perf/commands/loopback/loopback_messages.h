// kdma_perf loopback's lines: its head, its figures, its failures and its
// ending; scripts read them, so each stays as it is.
#ifndef KDMA_PERF_COMMANDS_LOOPBACK_LOOPBACK_MESSAGES_H
#define KDMA_PERF_COMMANDS_LOOPBACK_LOOPBACK_MESSAGES_H

constexpr char kLoopbackHead[] = "loopback: %s -> %s on %s\n";
constexpr char kLoopbackPlanCount[] = "blocks of %s, %llu blocks, seed 0x%llx\n";
constexpr char kLoopbackPlanTime[] = "blocks of %s for %g s, seed 0x%llx\n";
constexpr char kLoopbackPlanEndless[] = "blocks of %s until interrupted, seed 0x%llx\n";
constexpr char kLoopbackWay[] = "%-9s %llu blocks, %llu bytes in %.6f s: %.1f MB/s\n";
constexpr char kLoopbackMismatch[] =
    "  block %llu at stream offset 0x%llx: expected 0x%02x, got 0x%02x, differing 0x%02x (bits "
    "%s)\n";
constexpr char kLoopbackRequestFailed[] =
    "block %llu: the %s failed with error %lu%s after %u of %u bytes";
constexpr char kLoopbackShortWrite[] = "block %llu: the write ended short after %u of %u bytes";
constexpr char kLoopbackShortRead[] = "block %llu: the read-back ended short after %u of %u bytes";
constexpr char kLoopbackOverLimit[] =
    "block %llu: the %s ran over the time limit; %u of %u bytes moved";
constexpr char kLoopbackSummary[] =
    "loopback: %s, %llu of %llu blocks back as sent, %llu mismatching bytes; replay with --seed "
    "0x%llx\n";
constexpr char kLoopbackInterrupted[] = "Interrupted after %llu blocks written, %llu read back\n";
constexpr char kLoopbackTimedOut[] =
    "Stopped after %llu blocks written, %llu read back: a request ran over the %d ms limit\n";
constexpr char kLoopbackNotAPair[] =
    "H2C:C2H must name an h2c channel and a c2h channel, as h2c_0:c2h_0, not %s";

#endif
