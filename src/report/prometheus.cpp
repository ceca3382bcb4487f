#include "report/prometheus.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "report/utf8.h"

namespace {

std::string Escaped(const std::string& text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && quote)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

std::string LabelText(const PrometheusLabels& labels) {
  if (labels.empty()) return "";
  std::string text = "{";
  for (size_t i = 0; i < labels.size(); i++) {
    if (i > 0) text += ",";
    text += labels[i].first + "=\"" + PrometheusLabelValue(labels[i].second) + "\"";
  }
  return text + "}";
}

// The sum of a histogram's values in seconds, from its exact 128-bit sum.
double SumSeconds(const LatencyHistogram& h) {
  return ((double)h.sum_high * 18446744073709551616.0 + (double)h.sum_low) / 1e9;
}

}  // namespace

std::string PrometheusLabelValue(const std::string& value) {
  return Escaped(ValidUtf8(value), true);
}

void AddPrometheusFamily(std::string* text, const char* name, const char* type, const char* help) {
  *text += std::string("# HELP ") + name + " " + Escaped(help, false) + "\n";
  *text += std::string("# TYPE ") + name + " " + type + "\n";
}

void AddPrometheusSample(std::string* text, const std::string& name, const PrometheusLabels& labels,
                         const std::string& value) {
  *text += name + LabelText(labels) + " " + value + "\n";
}

std::string PrometheusNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The fewest digits that read back as the value: 15 do for most.
  char text[40];
  snprintf(text, sizeof text, "%.15g", value);
  if (strtod(text, nullptr) != value) snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string PrometheusCount(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%llu", (unsigned long long)value);
  return text;
}

std::vector<double> PrometheusLatencyBounds(void) {
  std::vector<double> bounds;
  for (int decade = -6; decade < 1; decade++)
    for (double step : {1.0, 2.5, 5.0}) bounds.push_back(step * std::pow(10.0, decade));
  bounds.push_back(10);
  return bounds;
}

void AddPrometheusHistogram(std::string* text, const std::string& name,
                            const PrometheusLabels& labels, const LatencyHistogram& latency,
                            const std::vector<double>& bounds_seconds) {
  // The buckets' values rise with their index: one walk counts them all.
  uint32_t bucket = 0;
  uint64_t below = 0;
  for (double bound : bounds_seconds) {
    double bound_ns = bound * 1e9;
    while (bucket < kHistogramBuckets && (double)HistogramBucketValue(bucket) <= bound_ns)
      below += latency.buckets[bucket++];
    // A bucket is counted by its middle value; the exact smallest and
    // largest values settle a bound they are on or beyond, so that a value
    // exactly on a bound (a simulated card's 1 us) is counted at it.
    uint64_t counted = below;
    if (latency.count > 0 && (double)latency.max_ns <= bound_ns) counted = latency.count;
    if (latency.count == 0 || (double)latency.min_ns > bound_ns) counted = 0;
    PrometheusLabels with = labels;
    char le[32];
    snprintf(le, sizeof le, "%g", bound);
    with.push_back({"le", le});
    AddPrometheusSample(text, name + "_bucket", with, PrometheusCount(counted));
  }
  PrometheusLabels with = labels;
  with.push_back({"le", "+Inf"});
  AddPrometheusSample(text, name + "_bucket", with, PrometheusCount(latency.count));
  AddPrometheusSample(text, name + "_sum", labels, PrometheusNumber(SumSeconds(latency)));
  AddPrometheusSample(text, name + "_count", labels, PrometheusCount(latency.count));
}
