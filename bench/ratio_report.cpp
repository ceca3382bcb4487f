/*
 * Runs the registered benchmarks and then prints how pairs of them compare, using times gathered
 * from that same run. Comparisons are queued in a shared static list, so they must be added before
 * the run starts. A console reporter picks the times out of the results as they arrive, and the
 * printing step looks both names of a pair up in it.
 */
#include "ratio_report.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Comparison {
  std::string label;
  std::string measured;
  std::string reference;
  double at_least;
  uint64_t units_per_iteration;
  std::string unit;
};

std::vector<Comparison>& Comparisons(void) {
  static std::vector<Comparison> comparisons;
  return comparisons;
}

// The console table as usual, keeping each benchmark's best time per
// iteration in seconds: the least disturbed of its repetitions, or their
// median when only the aggregates are reported.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  explicit KeepingReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      // The adjusted time is per iteration in the run's own unit, so dividing by the unit's
      // multiplier gives seconds: 25 ms becomes 25 / 1000 = 0.025.
      double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // The function name leaves out arguments and repetition suffixes, so repetitions share one
      // entry; comparisons must use exactly this name.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        auto found = best_.find(name);
        if (found == best_.end() || seconds < found->second) best_[name] = seconds;
      } else if (run.aggregate_name == "median") {
        median_[name] = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Null when neither map has the name. The pointer refers to a map entry and is valid only while
  // the reporter lives.
  const double* Best(const std::string& name) const {
    auto found = best_.find(name);
    if (found != best_.end()) return &found->second;
    found = median_.find(name);
    return found == median_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, double> best_;
  std::map<std::string, double> median_;
};

void PrintComparisons(const KeepingReporter& reporter) {
  bool header = false;
  for (const Comparison& c : Comparisons()) {
    const double* measured = reporter.Best(c.measured);
    const double* reference = reporter.Best(c.reference);
    if (!measured || !reference) continue;  // filtered out of this run
    if (!header) {
      printf("\nComparisons (best time per iteration, or the median of the repetitions):\n");
      header = true;
    }
    // Above 1 means the measured one is faster: reference 20 ms over measured 25 ms gives 0.80,
    // which misses a target of 1.0.
    double ratio = *reference / *measured;
    printf("  %s: %s %.3f ms / %s %.3f ms = %.2f", c.label.c_str(), c.reference.c_str(),
           *reference * 1e3, c.measured.c_str(), *measured * 1e3, ratio);
    if (c.at_least > 0)
      printf(" (target at least %.2f: %s)", c.at_least, ratio >= c.at_least ? "met" : "MISSED");
    // With those times and 1,000,000 units, the extra 5 ms is 5.0 ns per unit; a faster measured
    // benchmark gives a negative figure.
    if (c.units_per_iteration > 0)
      printf("; %.1f ns per %s beyond the reference",
             (*measured - *reference) * 1e9 / (double)c.units_per_iteration, c.unit.c_str());
    printf("\n");
  }
  fflush(stdout);
}

}  // namespace

void AddComparison(const char* label, const char* measured, const char* reference, double at_least,
                   uint64_t units_per_iteration, const char* unit) {
  Comparisons().push_back({label, measured, reference, at_least, units_per_iteration, unit});
}

int RunBenchmarksWithComparisons(int argc, char** argv) {
  // Removes the flags the library recognizes from argv, so what remains can be rejected next.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  KeepingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintComparisons(reporter);
  return 0;
}
