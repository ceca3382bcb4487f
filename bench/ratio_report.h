// Figures of one benchmark run set side by side: a comparison gives the
// speed of one benchmark relative to a reference measured in the same run,
// on the same machine state (the reference's time per iteration over the
// measured one's; both do the same work per iteration). The comparisons are
// printed after the usual table, each with the figure it is held to.
#ifndef KDMA_BENCH_RATIO_REPORT_H
#define KDMA_BENCH_RATIO_REPORT_H

#include <cstdint>

// Prints "<label>: <reference> t1 / <measured> t2 = ratio" after the run.
// `at_least` is the ratio the measured benchmark must reach (0: none, the
// figure is for information). With `units_per_iteration` above 0 it also
// prints what the measured one costs beyond the reference per unit, in
// nanoseconds ("ns per <unit>").
void AddComparison(const char* label, const char* measured, const char* reference, double at_least,
                   uint64_t units_per_iteration = 0, const char* unit = "");

// Runs the registered benchmarks with the console table, then the
// comparisons. Returns 0 whatever the figures: timings inform, they do not
// fail a build.
int RunBenchmarksWithComparisons(int argc, char** argv);

#endif
