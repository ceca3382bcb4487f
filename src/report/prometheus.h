// The text exposition format of Prometheus, as a node exporter's textfile
// collector reads it: a family's HELP and TYPE lines, then its samples,
// each with its labels. The figures are the commands'; this holds only
// the format, and a latency histogram's buckets in seconds.
#ifndef KDMA_REPORT_PROMETHEUS_H
#define KDMA_REPORT_PROMETHEUS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/histogram.h"

// name="value" pairs, written in this order.
using PrometheusLabels = std::vector<std::pair<std::string, std::string>>;

// A label value as the format quotes it: backslash, double quote and line
// feed escaped; bytes that are not UTF-8 replaced (report/utf8.h), as the
// format asks.
std::string PrometheusLabelValue(const std::string& value);

// The family's "# HELP" and "# TYPE" lines; the help text's backslashes
// and line feeds escaped.
void AddPrometheusFamily(std::string* text, const char* name, const char* type, const char* help);

// One sample line: name{labels} value.
void AddPrometheusSample(std::string* text, const std::string& name, const PrometheusLabels& labels,
                         const std::string& value);

// A number as the format writes it: the fewest digits that read back as
// the double, or +Inf, -Inf, NaN; a count exactly.
std::string PrometheusNumber(double value);
std::string PrometheusCount(uint64_t value);

// The bounds a latency histogram is shown at, in seconds: 1, 2.5 and 5 of
// every decade from 1 us to 10 s.
std::vector<double> PrometheusLatencyBounds(void);

// A histogram's samples, name_bucket{...,le="..."} cumulative for each
// bound and +Inf, then name_sum in seconds and name_count. A bound takes
// the buckets of `latency` whose value is at most it: within 1/128 of the
// bound, as fine as the histogram holds its values.
void AddPrometheusHistogram(std::string* text, const std::string& name,
                            const PrometheusLabels& labels, const LatencyHistogram& latency,
                            const std::vector<double>& bounds_seconds);

#endif
