// The figures as JSON (nlohmann-json, keys in the order written): what
// every command's document is made of. The documents themselves, which
// settings and which figures, are the commands'.
#ifndef KDMA_REPORT_JSON_H
#define KDMA_REPORT_JSON_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/figures.h"
#include "report/model_fit.h"

using ReportJson = nlohmann::ordered_json;

// Null for an empty text.
ReportJson TextOrNull(const std::string& text);

// min, p50, p90, p99, p999, max and mean; each null without a successful
// transfer.
ReportJson LatencyJson(const LatencyFigures& latency);
// A step's result, its first failure (or null) with it.
ReportJson StepRowJson(const StepRow& row);
// The fitted model, or why it was not fitted.
ReportJson ModelJson(const ModelFit& fit);
ReportJson IntervalsJson(const std::vector<IntervalRow>& rows);
ReportJson AggregateJson(const AggregateRow& aggregate);
ReportJson JobsIntervalsJson(const std::vector<JobsIntervalRow>& rows);

// A mismatching byte's offset, expected and received values, their XOR
// and its bits, added to `into` (which may hold fields before them).
void AddByteMismatch(ReportJson* into, uint64_t offset, uint8_t expected, uint8_t got);

// The document indented, ending in a line end. Paths and names come from
// the command line and the system, in any encoding: bytes that are not
// UTF-8 are replaced rather than refused.
std::string JsonText(const ReportJson& document);

#endif
