// kdma_perf memtest: patterns written to a memory node, read back from the
// same offset and compared byte for byte.
//   kdma_perf memtest <NODE> [--offset A] [--size SIZE] [--patterns LIST]
//                     [--passes N] [--seed S] [--show N] [OPTIONS]
#ifndef KDMA_PERF_MEMTEST_H
#define KDMA_PERF_MEMTEST_H

// argv[1] is "memtest". Returns kdma_perf's status: 0 every pattern
// passed, 1 a mismatch, a failed request, a time limit or an
// interruption, 2 a usage error or a set-up failure.
int MemtestMain(int argc, char** argv);

#endif
