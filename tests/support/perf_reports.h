// Reading what kdma_perf wrote beside its lines, in tests: the lines of
// its log (--log) and the samples of its metrics file (--metrics).
#ifndef KDMA_TESTS_SUPPORT_PERF_REPORTS_H
#define KDMA_TESTS_SUPPORT_PERF_REPORTS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The lines of the log at `path` whose type is `type`, each parsed; a line
// that does not parse is left out.
std::vector<nlohmann::json> LogLinesOf(const std::string& path, const std::string& type);

// The value of the metric `name` of the series of `node` (its first label),
// as the metrics file at `path` has it; "missing" when it has none.
std::string MetricOf(const std::string& path, const std::string& name, const std::string& node);

#endif
