// The size sweep as an SVG picture of two panels over the same size axis
// (log2, ticks in B/KiB/MiB): (a) throughput in MB/s, the measured points
// and, given a model, its curve size / (t0 + size / B); (b) the p50 and
// p99 latency, log-log, ticks in ns, us, ms or s. A run over its elapsed
// time as the same two panels. Under the title, a line of what was run
// where and when, and a warning line for a run that failed or was cut
// short, so that a plot passed around on its own still tells both.
#ifndef KDMA_REPORT_SVG_PLOT_H
#define KDMA_REPORT_SVG_PLOT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report/model_fit.h"

constexpr int kSvgPlotWidth = 900;
constexpr int kSvgPlotHeight = 770;

struct PlotRow {
  uint64_t size_bytes = 0;
  double mb_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  // No transfer of this size succeeded: a cross on the size axis of both
  // panels in place of its figures.
  bool failed = false;
  // Transfers of this size that failed: above 0, its figures are drawn
  // apart from the measured ones and the latency lines break there; the
  // marker's <title> gives the count ("3 failed").
  uint64_t failed_transfers = 0;
};

// One curve of a sweep at several depths: its rows and its model.
struct SweepCurve {
  std::string name;           // in the legends: "depth 8"
  std::vector<PlotRow> rows;  // in any order
  bool has_model = false;
  RequestModel model;
};

struct SweepPlot {
  std::string title;          // may be empty
  std::string facts;          // under the title; may be empty
  std::string warning;        // under that, in the failure's colour; may be empty
  std::vector<PlotRow> rows;  // in any order
  bool has_model = false;
  RequestModel model;
  // Several curves in place of rows and model: each in a colour of its
  // own, its points, its model's curve and its p50 (solid) and p99
  // (dashed) lines, the legends naming each.
  std::vector<SweepCurve> curves;
};

// The whole document, "<svg ...>" to "</svg>\n". A row of size 0 has no
// place on the log axis and is left out; so are throughputs that are
// negative or not finite, and latencies that are not positive and finite.
// Without rows both panels say so, and the size axis spans 64 B to 64 MiB.
// Each series has its markers in the order of size.
std::string SvgPlotDocument(const SweepPlot& plot);

// Writes the document; false if the stream took less than all of it.
bool WriteSvgPlot(FILE* stream, const SweepPlot& plot);

// A run over its elapsed time, in the same two panels: MB/s, and the p50
// and p99 latency, log scale, of each interval, a line per series (a job),
// each interval drawn as a step over the time it spans.
struct TimePoint {
  double elapsed_seconds = 0;  // at the interval's end
  double seconds = 0;          // its length
  double mb_per_s = 0;
  bool has_latency = false;  // a transfer succeeded in it
  double p50_us = 0;
  double p99_us = 0;
  // Transfers that failed in it: a marker on the time axis over the
  // interval, its <title> the count ("3 failed").
  uint64_t failed = 0;
  // The time the series waited for another in it (RunPlot::waits).
  double waited_seconds = 0;
};

struct TimeSeries {
  std::string name;
  std::vector<TimePoint> points;  // in the order of time
};

struct RunPlot {
  std::string title;    // may be empty
  std::string facts;    // under the title; may be empty
  std::string warning;  // under that, in the failure's colour; may be empty
  std::vector<TimeSeries> series;
  // The lower panel shows, in place of latency, the share of each
  // interval that each series waited, 0 to 100 % (a stream's card for a
  // free buffer, its disk for data).
  bool waits = false;
};

// The whole document. Points whose figures are not finite, or not positive
// on the log axis, are left out; without any, a panel says so.
std::string SvgRunPlotDocument(const RunPlot& plot);

#endif
