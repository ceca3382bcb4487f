// The sweep plot: a well-formed document with labelled axes, one marker
// per row in each series, the model's curve only when there is a model and
// inside its panel, coordinates in the order of the values, and the edge
// cases. With KDMA_SVG_SAMPLE set, the sample sweep's document is written
// to that file, to be looked at.
#include "report/svg_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A sweep as the model t0 = 4 us, B = 1000 MB/s gives it, 64 B to 64 MiB;
// the p50 a little above the model's time, the p99 well above it.
SweepPlot SampleSweep() {
  SweepPlot plot;
  plot.title = "c2h_0 read: size sweep";
  plot.has_model = true;
  plot.model = {4e-6, 1e9};
  // Doubling from 2^6 to 2^26 gives 21 rows, already in order of size;
  // AFailedSizeIsMarkedNotMeasured relies on this when it takes rows[2] as 256 B.
  for (uint64_t size = 64; size <= (64ull << 20); size *= 2) {
    double seconds = ModelSeconds(plot.model, (double)size);
    double p50_us = seconds * 1e6 * 1.02;
    double p99_us = seconds * 1e6 * 1.3 + 6;
    // The rate uses the same 1.02 as the p50, so the measured points lie about 2% under the
    // model's curve. At 64 B the model gives 4.064 us, hence a p50 of 4.15 us, a p99 of 11.28 us
    // and 15.4 MB/s.
    plot.rows.push_back({size, (double)size / (seconds * 1.02) / 1e6, p50_us, p99_us});
  }
  return plot;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Plain text search, stepping one character at a time: a match counts wherever it stands, in a
  // tag, an attribute or text.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Every tag closed in order, attribute values quoted, and no '<' or bare
// '&' in text; an empty string when so, else what is wrong.
std::string WellFormed(const std::string& doc) {
  // The names of the elements open at this point, innermost last; a closing tag must name the last
  // one.
  std::vector<std::string> open;
  size_t i = 0;
  while (i < doc.size()) {
    if (doc[i] == '&') {
      size_t end = doc.find(';', i);
      // With no ';' left, end is npos, but the piece taken then matches no entity, so the function
      // returns before end + 1 could wrap to 0 and start the scan again.
      std::string entity = doc.substr(i, end == std::string::npos ? 8 : end - i + 1);
      // Only the five named entities pass; a numeric character reference would be reported as a
      // bare &.
      if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" &&
          entity != "&apos;")
        return "bare & at " + std::to_string(i);
      i = end + 1;
      continue;
    }
    if (doc[i] != '<') {
      i++;
      continue;
    }
    size_t end = i + 1;
    bool quoted = false;
    // A '>' between double quotes belongs to an attribute value and does not end the tag.
    while (end < doc.size() && (quoted || doc[end] != '>')) {
      if (doc[end] == '"') quoted = !quoted;
      if (!quoted && doc[end] == '<') return "'<' inside a tag at " + std::to_string(end);
      end++;
    }
    if (end >= doc.size()) return "unclosed tag at " + std::to_string(i);
    std::string tag = doc.substr(i + 1, end - i - 1);
    // The comparison is 1 for a closing tag and 0 otherwise, and serves as both the start and the
    // correction to the length: "/text" gives "text", and "rect x=..." gives "rect". When no
    // delimiter is found, the length stays huge and substr cuts it at the tag's end.
    std::string name = tag.substr(tag[0] == '/', tag.find_first_of(" />\n", 1) - (tag[0] == '/'));
    if (tag[0] == '/') {
      if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
      open.pop_back();
    } else if (tag.back() != '/') {
      // A tag that ends in '/' opens nothing, so only the others wait for a closing tag.
      open.push_back(name);
    }
    i = end + 1;
  }
  return open.empty() ? "" : "<" + open.back() + "> never closed";
}

// The numbers of attribute `name` in every element that has `css_class`.
std::vector<double> Attribute(const std::string& doc, const std::string& css_class,
                              const std::string& name) {
  std::vector<double> values;
  // The closing quote is part of the mark, so "p50" does not match the class "p50-line", nor
  // "failed" the class "failed-line".
  const std::string mark = "class=\"" + css_class + "\"";
  for (size_t at = doc.find(mark); at != std::string::npos; at = doc.find(mark, at + 1)) {
    size_t end = doc.find('>', at);
    // The search runs forward from the class, so the attribute must be written after it. The
    // leading space keeps "x" from matching inside "cx".
    size_t attr = doc.find(" " + name + "=\"", at);
    // A hit beyond this element's '>' belongs to a later element and is dropped. The 3 skips the
    // space, the '=' and the opening quote.
    if (attr < end) values.push_back(std::atof(doc.c_str() + attr + name.size() + 3));
  }
  return values;
}

// Edges in SVG coordinates, where y grows downwards: top is the smaller number.
struct Box {
  double left, top, right, bottom;
};

Box ClipBox(const std::string& doc, const std::string& id) {
  // The rect must follow its clipPath with nothing between them, so a change of layout in the
  // writer fails here.
  size_t at = doc.find("<clipPath id=\"" + id + "\"><rect");
  // Not an ASSERT, which needs a function returning void; the failure is recorded and an empty box
  // goes back to the caller.
  EXPECT_NE(at, std::string::npos) << id;
  if (at == std::string::npos) return {0, 0, 0, 0};
  auto number = [&](const char* attr) {
    return std::atof(doc.c_str() + doc.find(attr, at) + strlen(attr));
  };
  double x = number(" x=\""), y = number(" y=\"");
  return {x, y, x + number(" width=\""), y + number(" height=\"")};
}

std::vector<std::pair<double, double>> PolylinePoints(const std::string& doc,
                                                      const std::string& css_class) {
  std::vector<std::pair<double, double>> points;
  size_t at = doc.find("<polyline class=\"" + css_class + "\"");
  if (at == std::string::npos) return points;
  // The 8 is the length of the text points=" before the first number.
  const char* p = doc.c_str() + doc.find("points=\"", at) + 8;
  while (*p != '"') {
    char* end;
    double x = strtod(p, &end);
    // end stands on the separator between x and y after the first call, so end + 1 steps over it
    // to y.
    double y = strtod(end + 1, &end);
    points.push_back({x, y});
    p = end;
    while (*p == ' ') p++;
  }
  return points;
}

TEST(SvgPlot, SampleSweepDocument) {
  SweepPlot plot = SampleSweep();
  std::string doc = SvgPlotDocument(plot);
  // Writes the document for the eye only; the checks below use doc whether or not the variable is
  // set.
  if (const char* path = std::getenv("KDMA_SVG_SAMPLE")) {
    FILE* file = fopen(path, "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_TRUE(WriteSvgPlot(file, plot));
    fclose(file);
  }

  // Searching backwards from position 0 can match only there, so this tests how the document
  // begins.
  EXPECT_EQ(doc.rfind("<svg ", 0), 0u);
  EXPECT_EQ(doc.substr(doc.size() - 7), "</svg>\n");
  EXPECT_EQ(WellFormed(doc), "");
  // The model's label follows from t0 times B: 4e-6 s at 1e9 B/s is 4000 bytes, or 3.906 KiB,
  // shown as 3.91.
  for (const char* text :
       {">throughput (MB/s)<", ">latency (log scale)<", ">transfer size (bytes, log scale)<",
        ">64 B<", ">1 KiB<", ">1 MiB<", ">64 MiB<", ">1 us<", ">10 us<", ">1 ms<", ">100 ms<",
        ">measured<", ">p50 (median)<", ">p99<",
        ">model: t0 = 4 us, B = 1000 MB/s, B/2 at 3.91 KiB<", ">c2h_0 read: size sweep<",
        "font-family=\"sans-serif\""})
    EXPECT_NE(doc.find(text), std::string::npos) << text;
  const size_t rows = plot.rows.size();
  EXPECT_EQ(Attribute(doc, "measured", "cx").size(), rows);
  EXPECT_EQ(Attribute(doc, "p50", "cx").size(), rows);
  // The p99 markers carry x where the other two series carry cx, so each series must be asked for
  // by its own attribute.
  EXPECT_EQ(Attribute(doc, "p99", "x").size(), rows);
  EXPECT_EQ(Count(doc, "class=\"model\""), 1u);
}

TEST(SvgPlot, CoordinatesFollowTheValues) {
  // Rows out of order, values that rise and fall; markers come in the
  // order of size, so marker i is the i-th smallest size.
  SweepPlot plot;
  // Each series has eight different values, so every pair has a strict order to check. The 0 MB/s
  // row must still get a marker, which the throughput axis allows.
  plot.rows = {{4096, 700, 30, 90},  {64, 20, 4, 6},          {1 << 20, 950, 900, 2000},
               {256, 80, 5, 40},     {65536, 300, 70, 70},    {16384, 990, 20, 30},
               {1024, 10, 10, 11.5}, {4 << 20, 0, 4000, 9000}};
  std::string doc = SvgPlotDocument(plot);
  std::vector<PlotRow> sorted = plot.rows;
  std::sort(sorted.begin(), sorted.end(),
            [](const PlotRow& a, const PlotRow& b) { return a.size_bytes < b.size_bytes; });
  // The member pointer lets one loop compare each series with its own column of the sorted rows.
  const struct {
    const char* css_class;
    const char* x;
    const char* y;
    double PlotRow::*value;
  } series[] = {{"measured", "cx", "cy", &PlotRow::mb_per_s},
                {"p50", "cx", "cy", &PlotRow::p50_us},
                {"p99", "x", "y", &PlotRow::p99_us}};
  for (const auto& s : series) {
    std::vector<double> xs = Attribute(doc, s.css_class, s.x),
                        ys = Attribute(doc, s.css_class, s.y);
    ASSERT_EQ(xs.size(), sorted.size()) << s.css_class;
    ASSERT_EQ(ys.size(), sorted.size()) << s.css_class;
    for (size_t i = 0; i < sorted.size(); i++) {
      for (size_t j = i + 1; j < sorted.size(); j++) {
        EXPECT_GT(xs[j], xs[i]) << s.css_class << " " << i << " " << j;
        // Larger values are drawn higher: smaller SVG y.
        double vi = sorted[i].*s.value, vj = sorted[j].*s.value;
        // Both directions are needed: this line alone would accept a pair with vi > vj drawn at
        // the same height.
        EXPECT_EQ(vi<vj, ys[i]> ys[j]) << s.css_class << " " << i << " " << j;
        EXPECT_EQ(vi > vj, ys[i] < ys[j]) << s.css_class << " " << i << " " << j;
      }
    }
  }
  // The same size at the same x in both panels.
  EXPECT_EQ(Attribute(doc, "measured", "cx"), Attribute(doc, "p50", "cx"));
}

TEST(SvgPlot, ModelCurveSpansThePanelAndStaysInside) {
  SweepPlot plot = SampleSweep();
  std::string doc = SvgPlotDocument(plot);
  Box box = ClipBox(doc, "throughput-area");
  std::vector<std::pair<double, double>> curve = PolylinePoints(doc, "model");
  // Far more points than the 21 rows: the curve is sampled by itself, not drawn from marker to
  // marker.
  ASSERT_GE(curve.size(), 100u);
  EXPECT_NEAR(curve.front().first, box.left, 0.1);
  EXPECT_NEAR(curve.back().first, box.right, 0.1);
  for (size_t i = 0; i < curve.size(); i++) {
    EXPECT_GE(curve[i].second, box.top) << i;
    EXPECT_LE(curve[i].second, box.bottom) << i;
    if (i == 0) continue;
    EXPECT_GT(curve[i].first, curve[i - 1].first) << i;
    // Only x must strictly advance. The model's rate flattens towards B, reaching 999.9 MB/s at 64
    // MiB, so neighbouring points may share a y.
    EXPECT_LE(curve[i].second, curve[i - 1].second) << i;
  }
  // Every marker inside its panel too.
  for (double y : Attribute(doc, "measured", "cy")) {
    EXPECT_GE(y, box.top);
    EXPECT_LE(y, box.bottom);
  }
  Box latency = ClipBox(doc, "latency-area");
  for (double y : Attribute(doc, "p50", "cy")) {
    EXPECT_GE(y, latency.top);
    EXPECT_LE(y, latency.bottom);
  }
}

TEST(SvgPlot, EdgeCases) {
  const double nan = std::nan("");
  const struct {
    const char* name;
    std::vector<PlotRow> rows;
    bool has_model;
    // Markers expected in each series. In the last case the size axis, being logarithmic, has no
    // place for size 0; 64 B keeps only its p99 of 9; 128 B keeps nothing; 256 B keeps all three.
    // That makes 1, 1 and 2.
    size_t measured, p50, p99;
    // A panel counts as empty when it has no marker, even if the model's curve is drawn in it.
    // Rows of all zeros leave only the latency panel empty, because 0 MB/s can be drawn but 0 us
    // has no place on a log axis.
    size_t panels_without_data;
  } cases[] = {
      {"no rows, no model", {}, false, 0, 0, 0, 2},
      {"no rows, a model", {}, true, 0, 0, 0, 2},
      {"one row", {{4096, 500, 8.2, 12}}, false, 1, 1, 1, 0},
      {"one row, a model", {{4096, 500, 8.2, 12}}, true, 1, 1, 1, 0},
      {"every row at 0 MB/s",
       {{64, 0, 0, 0}, {4096, 0, 0, 0}, {65536, 0, 0, 0}},
       false,
       3,
       0,
       0,
       1},
      {"one size twice", {{4096, 500, 8.2, 12}, {4096, 510, 8.1, 11}}, true, 2, 2, 2, 0},
      {"size 0 and values not finite",
       {{0, 100, 4, 5}, {64, nan, nan, 9}, {128, HUGE_VAL, -1, HUGE_VAL}, {256, 60, 4.3, 7}},
       true,
       1,
       1,
       2,
       0},
  };
  for (const auto& c : cases) {
    SweepPlot plot;
    plot.rows = c.rows;
    plot.has_model = c.has_model;
    // Set in every case, so has_model alone must decide whether the curve and its legend appear.
    plot.model = {4e-6, 1e9};
    std::string doc = SvgPlotDocument(plot);
    EXPECT_EQ(doc.rfind("<svg ", 0), 0u) << c.name;
    EXPECT_EQ(doc.substr(doc.size() - 7), "</svg>\n") << c.name;
    EXPECT_EQ(WellFormed(doc), "") << c.name;
    // Formatted output spells such values nan and inf, so either one means a bad value reached the
    // document. A label containing those letters would also fail here.
    EXPECT_EQ(Count(doc, "nan"), 0u) << c.name;
    EXPECT_EQ(Count(doc, "inf"), 0u) << c.name;
    EXPECT_EQ(Attribute(doc, "measured", "cx").size(), c.measured) << c.name;
    EXPECT_EQ(Attribute(doc, "p50", "cx").size(), c.p50) << c.name;
    EXPECT_EQ(Attribute(doc, "p99", "x").size(), c.p99) << c.name;
    EXPECT_EQ(Count(doc, "class=\"model\""), c.has_model ? 1u : 0u) << c.name;
    EXPECT_EQ(Count(doc, ">model: "), c.has_model ? 1u : 0u) << c.name;
    EXPECT_EQ(Count(doc, ">no measurements<"), c.panels_without_data) << c.name;
    for (const char* text : {">throughput (MB/s)<", ">latency (log scale)<"})
      EXPECT_NE(doc.find(text), std::string::npos) << c.name << ": " << text;
    Box box = ClipBox(doc, "throughput-area");
    for (double y : Attribute(doc, "measured", "cy")) {
      EXPECT_GE(y, box.top) << c.name;
      EXPECT_LE(y, box.bottom) << c.name;
    }
  }
}

TEST(SvgPlot, TextIsEscaped) {
  SweepPlot plot = SampleSweep();
  plot.title = "<b>\"h2c\" & 'c2h'</b>\x01";
  std::string doc = SvgPlotDocument(plot);
  EXPECT_EQ(WellFormed(doc), "");
  EXPECT_NE(doc.find(">&lt;b&gt;&quot;h2c&quot; &amp; &apos;c2h&apos;&lt;/b&gt;?<"),
            std::string::npos);
  // The title's tags are balanced, so WellFormed would let them through if only the & were
  // escaped.
  EXPECT_EQ(doc.find("<b>"), std::string::npos);
}

TEST(SvgPlot, WritesTheDocumentAndReportsAShortWrite) {
  SweepPlot plot = SampleSweep();
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(WriteSvgPlot(file, plot));
  // The stream stands at the end of what was written, so its position is the document's length.
  std::string written((size_t)ftell(file), '\0');
  // A stream must be repositioned between writing and reading, and the comparison needs the first
  // byte.
  rewind(file);
  EXPECT_EQ(fread(&written[0], 1, written.size(), file), written.size());
  fclose(file);
  EXPECT_EQ(written, SvgPlotDocument(plot));

  // This device opens normally and then fails every write for want of space.
  FILE* full = fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // Without a buffer the error comes during the write itself instead of possibly waiting for
  // fclose, after the result was returned. It must be set before anything else is done with the
  // stream.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(WriteSvgPlot(full, plot));
  fclose(full);
}

TEST(SvgPlot, AFailedSizeIsMarkedNotMeasured) {
  // 256 B had no successful transfer: a cross in each panel where its
  // figures would be, and no measured point, p50 or p99.
  SweepPlot plot = SampleSweep();
  plot.rows[2].failed = true;
  // A row at 0 MB/s is otherwise drawn as a measured point, as EdgeCases shows, so the failed flag
  // is what has to suppress it.
  plot.rows[2].mb_per_s = 0;
  plot.rows[2].p50_us = plot.rows[2].p99_us = 0;
  std::string doc = SvgPlotDocument(plot);
  EXPECT_EQ(WellFormed(doc), "");
  const size_t rows = plot.rows.size();
  EXPECT_EQ(Attribute(doc, "measured", "cx").size(), rows - 1);
  EXPECT_EQ(Attribute(doc, "p50", "cx").size(), rows - 1);
  EXPECT_EQ(Attribute(doc, "p99", "x").size(), rows - 1);
  EXPECT_EQ(Count(doc, "class=\"failed\""), 2u);
  EXPECT_EQ(Count(doc, ">failed: no successful transfer<"), 2u);
  // On the size axis at 256 B: between the neighbours' markers.
  std::vector<double> x = Attribute(doc, "failed-line", "x1");
  std::vector<double> measured = Attribute(doc, "measured", "cx");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_DOUBLE_EQ(x[0], x[1]);
  // The failed row has no measured marker, so the list skips it: measured[1] is 128 B and
  // measured[2] is 512 B.
  EXPECT_GT(x[0], measured[1]);
  EXPECT_LT(x[0], measured[2]);
  // Nothing failed: no cross and no legend for one.
  doc = SvgPlotDocument(SampleSweep());
  // Searched without quotes, so this covers the classes and the legend text together.
  EXPECT_EQ(Count(doc, "failed"), 0u);
}

// Every polyline of `css_class`, its points each.
std::vector<std::vector<std::pair<double, double>>> Polylines(const std::string& doc,
                                                              const std::string& css_class) {
  std::vector<std::vector<std::pair<double, double>>> lines;
  const std::string mark = "<polyline class=\"" + css_class + "\"";
  // PolylinePoints reads the first polyline it finds, so each call gets the document cut to begin
  // at the current one.
  for (size_t at = doc.find(mark); at != std::string::npos; at = doc.find(mark, at + 1))
    lines.push_back(PolylinePoints(doc.substr(at), css_class));
  return lines;
}

std::vector<std::string> Strokes(const std::string& doc, const std::string& css_class) {
  std::vector<std::string> strokes;
  const std::string mark = "<polyline class=\"" + css_class + "\"";
  for (size_t at = doc.find(mark); at != std::string::npos; at = doc.find(mark, at + 1)) {
    // The 8 is the length of stroke=" and the quote in it keeps attributes such as stroke-width
    // from matching. The colours come back in document order, so equal positions can be compared
    // between classes.
    size_t stroke = doc.find("stroke=\"", at) + 8;
    strokes.push_back(doc.substr(stroke, doc.find('"', stroke) - stroke));
  }
  return strokes;
}

// The interval runs from end - seconds to end: Interval(2.5, 0.5, 0) covers 2 s to 2.5 s.
TimePoint Interval(double end, double seconds, double mbps, double p50 = 0, double p99 = 0) {
  TimePoint p;
  p.elapsed_seconds = end;
  p.seconds = seconds;
  p.mb_per_s = mbps;
  // A p50 left out, negative or NaN makes this false, and the interval then has no latency at all,
  // whatever its p99.
  p.has_latency = p50 > 0;
  p.p50_us = p50;
  p.p99_us = p99;
  return p;
}

TEST(SvgRunPlot, EachIntervalIsAStepOverTheTimeItSpans) {
  // Three intervals, the last partial and without a successful transfer.
  RunPlot plot;
  plot.title = "kdma_perf run: c2h_0 (read)";
  plot.series = {
      {"c2h_0 (read)",
       {Interval(1, 1, 100, 10, 20), Interval(2, 1, 300, 20, 40), Interval(2.5, 0.5, 0)}}};
  std::string doc = SvgRunPlotDocument(plot);
  if (const char* path = std::getenv("KDMA_SVG_RUN_SAMPLE")) {
    FILE* file = fopen(path, "wb");
    ASSERT_NE(file, nullptr) << path;
    fputs(doc.c_str(), file);
    fclose(file);
  }
  EXPECT_EQ(doc.rfind("<svg ", 0), 0u);
  EXPECT_EQ(doc.substr(doc.size() - 7), "</svg>\n");
  EXPECT_EQ(WellFormed(doc), "");
  for (const char* text : {">kdma_perf run: c2h_0 (read)<", ">Throughput over the run<",
                           ">Latency over the run<", ">elapsed time (s)<", ">throughput (MB/s)<",
                           ">latency (log scale)<", ">c2h_0 (read)<", ">p50 (median)<", ">p99<"})
    EXPECT_NE(doc.find(text), std::string::npos) << text;

  Box throughput = ClipBox(doc, "throughput-area"), latency = ClipBox(doc, "latency-area");
  auto rate = Polylines(doc, "mbps-line");
  ASSERT_EQ(rate.size(), 1u);
  // Two points for each of the three intervals: the start and the end of its level.
  ASSERT_EQ(rate[0].size(), 6u);
  // From the run's start to its end, a level per interval: 100, 300, 0.
  EXPECT_DOUBLE_EQ(rate[0][0].first, throughput.left);
  EXPECT_DOUBLE_EQ(rate[0][5].first, throughput.right);
  // Points i and i + 1 are the two ends of one level. From the second interval on, it starts at
  // the x where the one before ended, so the step between them is vertical.
  for (size_t i : {0u, 2u, 4u}) {
    EXPECT_DOUBLE_EQ(rate[0][i].second, rate[0][i + 1].second) << i;
    if (i > 0) {
      EXPECT_DOUBLE_EQ(rate[0][i].first, rate[0][i - 1].first) << i;
    }
  }
  // The first interval lasts 1 s and the last 0.5 s, so the first is drawn twice as wide.
  EXPECT_NEAR(rate[0][1].first - rate[0][0].first, 2 * (rate[0][5].first - rate[0][4].first), 0.11);
  EXPECT_LT(rate[0][2].second, rate[0][0].second);  // 300 above 100
  EXPECT_DOUBLE_EQ(rate[0][4].second, throughput.bottom);
  // The interval at 0 MB/s is marked too; only its latency is missing.
  EXPECT_EQ(Attribute(doc, "mbps", "cx").size(), 3u);

  // The latency ends with the last interval that had it; p99 above p50.
  auto p50 = Polylines(doc, "p50-line"), p99 = Polylines(doc, "p99-line");
  ASSERT_EQ(p50.size(), 1u);
  ASSERT_EQ(p99.size(), 1u);
  ASSERT_EQ(p50[0].size(), 4u);
  ASSERT_EQ(p99[0].size(), 4u);
  // Point 3 of the rate line is the end of the second interval, at 2 s.
  EXPECT_DOUBLE_EQ(p50[0][3].first, rate[0][3].first);
  // Twice the latency is the same height on the log axis, whichever.
  EXPECT_NEAR(p50[0][0].second - p50[0][2].second, p99[0][0].second - p99[0][2].second, 0.11);
  EXPECT_LT(p99[0][0].second, p50[0][0].second);
  EXPECT_EQ(Attribute(doc, "p50", "cx").size(), 2u);
  EXPECT_EQ(Attribute(doc, "p99", "x").size(), 2u);
  // The lines stay below the legend's row, along the top of each panel.
  for (const auto* lines : {&rate, &p50, &p99})
    for (const auto& point : (*lines)[0]) {
      // Comparing addresses tells which lines these are, and so which panel they must stay in.
      const Box& box = lines == &rate ? throughput : latency;
      EXPECT_GE(point.second, box.top + 34);
      EXPECT_LE(point.second, box.bottom);
    }
}

TEST(SvgRunPlot, EachJobIsALineOfItsOwn) {
  RunPlot plot;
  const char* names[] = {"c2h_0 (read)", "c2h_1 (read)", "h2c_0 (write)"};
  // The rate varies by i % 3, so neighbouring intervals differ and cannot merge into one level,
  // while the jobs stay 100 MB/s apart.
  for (int j = 0; j < 3; j++) {
    TimeSeries series;
    series.name = names[j];
    for (int i = 1; i <= 100; i++)
      series.points.push_back(Interval(i * 0.01, 0.01, 500 + 100 * j + i % 3, 60 + j, 90 + j));
    plot.series.push_back(series);
  }
  std::string doc = SvgRunPlotDocument(plot);
  EXPECT_EQ(WellFormed(doc), "");
  for (const char* css_class : {"mbps-line", "p50-line", "p99-line"}) {
    std::vector<std::string> strokes = Strokes(doc, css_class);
    ASSERT_EQ(strokes.size(), 3u) << css_class;
    EXPECT_NE(strokes[0], strokes[1]) << css_class;
    EXPECT_NE(strokes[1], strokes[2]) << css_class;
    EXPECT_NE(strokes[0], strokes[2]) << css_class;
  }
  // A job keeps one colour in both panels, so its lines can be matched by eye.
  EXPECT_EQ(Strokes(doc, "p50-line"), Strokes(doc, "mbps-line"));
  // Dashes tell the p99 from the p50 of the same job; equal counts mean nothing else uses this
  // pattern.
  EXPECT_EQ(Count(doc, "<polyline class=\"p99-line\""), Count(doc, "stroke-dasharray=\"6 3\""));
  // Once in the legend of each panel.
  for (const char* name : names) EXPECT_EQ(Count(doc, std::string(">") + name + "<"), 2u) << name;
  // Too many intervals to mark each: the lines alone.
  EXPECT_EQ(Attribute(doc, "mbps", "cx").size(), 0u);
}

TEST(SvgRunPlot, EdgeCases) {
  const double nan = std::nan("");
  TimeSeries steady = {"steady", {}};
  // 10000 intervals of 1 ms with the same figures, so 10 s of one level.
  for (int i = 1; i <= 10000; i++) steady.points.push_back(Interval(i * 0.001, 0.001, 250, 4, 5));
  const struct {
    const char* name;
    std::vector<TimeSeries> series;
    // latency_lines counts the p50 and p99 lines together. In the case of figures not finite, the
    // third interval has no latency, yet 2 are expected: a gap adds no line.
    size_t rate_lines, latency_lines, panels_without_data;
  } cases[] = {
      {"no jobs", {}, 0, 0, 2},
      {"a job without intervals", {{"c2h_0 (read)", {}}}, 0, 0, 2},
      {"no successful transfer", {{"c2h_0 (read)", {Interval(0.5, 0.5, 0)}}}, 1, 0, 1},
      {"figures not finite",
       {{"c2h_0 (read)",
         {Interval(1, 1, nan, 4, 5), Interval(2, 1, HUGE_VAL, 4, 5), Interval(3, 1, 10, nan, -1),
          Interval(4, 1, 10, 4, 5)}}},
       1,
       2,
       0},
      // 10000 equal intervals are a line of two points.
      {"a long steady run", {steady}, 1, 2, 0},
  };
  for (const auto& c : cases) {
    RunPlot plot;
    plot.series = c.series;
    std::string doc = SvgRunPlotDocument(plot);
    EXPECT_EQ(WellFormed(doc), "") << c.name;
    EXPECT_EQ(Count(doc, "nan"), 0u) << c.name;
    EXPECT_EQ(Count(doc, "inf"), 0u) << c.name;
    EXPECT_EQ(Polylines(doc, "mbps-line").size(), c.rate_lines) << c.name;
    EXPECT_EQ(Polylines(doc, "p50-line").size() + Polylines(doc, "p99-line").size(),
              c.latency_lines)
        << c.name;
    EXPECT_EQ(Count(doc, ">no measurements<"), c.panels_without_data) << c.name;
    // Eight is two points for each of four intervals, the most a case without merging can need;
    // the steady run would have 20000 if equal levels were not joined.
    for (const auto& line : Polylines(doc, "mbps-line")) EXPECT_LE(line.size(), 8u) << c.name;
  }
}

// A stream's two sides: below their rates, the share of each interval
// each waited, in place of latency; a wait a little over its interval
// (another clock's) is the whole of it.
TEST(SvgRunPlot, AStreamsWaitsTakeTheLowerPanel) {
  auto waited = [](TimePoint p, double seconds) {
    p.waited_seconds = seconds;
    return p;
  };
  RunPlot plot;
  plot.waits = true;
  plot.series = {{"card: c2h_0 (read)",
                  {waited(Interval(1, 1, 400), 0.5), waited(Interval(2, 1, 200), 1),
                   waited(Interval(3, 1, 200), 1.2)}},
                 {"disk: x.bin",
                  {waited(Interval(1, 1, 400), 0), waited(Interval(2, 1, 200), 0),
                   waited(Interval(3, 1, 200), 0)}}};
  std::string doc = SvgRunPlotDocument(plot);
  EXPECT_EQ(WellFormed(doc), "");
  for (const char* text : {">Throughput over the run<", ">Waits over the run<",
                           ">time waited (% of interval)<", ">100<"})
    EXPECT_NE(doc.find(text), std::string::npos) << text;
  for (const char* text : {"Latency over the run", "p50", "p99", ">no measurements<"})
    EXPECT_EQ(doc.find(text), std::string::npos) << text;
  EXPECT_EQ(Count(doc, ">card: c2h_0 (read)<"), 2u);
  EXPECT_EQ(Count(doc, ">disk: x.bin<"), 2u);
  EXPECT_EQ(Polylines(doc, "mbps-line").size(), 2u);
  auto waits = Polylines(doc, "waited-line");
  ASSERT_EQ(waits.size(), 2u);
  // The card's: 50 %, then 100 % to the end (the wait over its interval
  // one level with the whole one); the disk's: 0 all along.
  ASSERT_EQ(waits[0].size(), 4u);
  ASSERT_EQ(waits[1].size(), 2u);
  const Box area = ClipBox(doc, "wait-area");
  const double half = area.bottom - waits[0][0].second, whole = area.bottom - waits[0][2].second;
  EXPECT_NEAR(whole, 2 * half, 0.11);
  EXPECT_DOUBLE_EQ(waits[0][3].second, waits[0][2].second);
  EXPECT_DOUBLE_EQ(waits[0][3].first, area.right);
  for (const auto& point : waits[1]) EXPECT_DOUBLE_EQ(point.second, area.bottom);
  EXPECT_GE(waits[0][2].second, area.top);
  EXPECT_EQ(Attribute(doc, "waited", "cx").size(), 6u);
}

TEST(SvgPlot, ASizeWithFailedTransfersIsDrawnApartAndBreaksTheLatencyLines) {
  // 1 KiB lost 3 of its transfers, 64 KiB all of them.
  SweepPlot plot = SampleSweep();
  const size_t rows = plot.rows.size();
  plot.rows[4].failed_transfers = 3;
  plot.rows[10].failed = true;
  plot.rows[10].failed_transfers = 20;
  plot.rows[10].mb_per_s = plot.rows[10].p50_us = plot.rows[10].p99_us = 0;
  std::string doc = SvgPlotDocument(plot);
  EXPECT_EQ(WellFormed(doc), "");
  EXPECT_EQ(Attribute(doc, "measured", "cx").size(), rows - 2);
  for (const char* css_class : {"failed-measured", "failed-p50", "failed-p99"})
    EXPECT_EQ(Attribute(doc, css_class, "cx").size(), 1u) << css_class;
  // Each figure of 1 KiB, and the cross of 64 KiB in each panel, name
  // their count.
  EXPECT_EQ(Count(doc, "<title>3 failed</title>"), 3u);
  EXPECT_EQ(Count(doc, "<title>20 failed</title>"), 2u);
  EXPECT_EQ(Count(doc, ">some transfers failed<"), 2u);
  EXPECT_EQ(Count(doc, ">measured<"), 1u);
  // The ring sits where the measured dot would: between its neighbours.
  std::vector<double> measured = Attribute(doc, "measured", "cx");
  double ring = Attribute(doc, "failed-measured", "cx")[0];
  EXPECT_GT(ring, measured[3]);
  EXPECT_LT(ring, measured[4]);
  // The lines run 64 B to 512 B, 2 KiB to 32 KiB, and 128 KiB on.
  for (const char* css_class : {"p50-line", "p99-line"}) {
    auto lines = Polylines(doc, css_class);
    ASSERT_EQ(lines.size(), 3u) << css_class;
    EXPECT_EQ(lines[0].size(), 4u) << css_class;
    EXPECT_EQ(lines[1].size(), 5u) << css_class;
    EXPECT_EQ(lines[2].size(), rows - 11) << css_class;
    EXPECT_LT(lines[0].back().first, ring) << css_class;
    EXPECT_GT(lines[1].front().first, ring) << css_class;
  }
  // Every size failed some: no measured dot, and none in the legend.
  for (PlotRow& row : plot.rows) row.failed_transfers = 1;
  doc = SvgPlotDocument(plot);
  EXPECT_EQ(Count(doc, ">measured<"), 0u);
  EXPECT_EQ(Polylines(doc, "p50-line").size(), 0u);
}

TEST(SvgRunPlot, EveryIntervalWithFailedTransfersIsMarkedWithItsCount) {
  RunPlot plot;
  TimeSeries few = {"c2h_0 (read)", {}};
  for (int i = 1; i <= 4; i++) few.points.push_back(Interval(i, 1, 100, 10, 20));
  few.points[1].failed = 3;
  few.points[3].failed = 1;
  // Too many intervals for a dot each: a failure is marked all the same.
  TimeSeries many = {"c2h_1 (read)", {}};
  for (int i = 1; i <= 400; i++) many.points.push_back(Interval(i * 0.01, 0.01, 90, 10, 20));
  many.points[250].failed = 1;
  plot.series = {few, many};
  std::string doc = SvgRunPlotDocument(plot);
  EXPECT_EQ(WellFormed(doc), "");
  EXPECT_EQ(Count(doc, "class=\"failed-interval\""), 3u);
  EXPECT_EQ(Count(doc, "<title>3 failed</title>"), 1u);
  EXPECT_EQ(Count(doc, "<title>1 failed</title>"), 2u);
  EXPECT_EQ(Count(doc, ">transfers failed in the interval<"), 1u);
  // Each cross under the middle of its interval's band, in the
  // throughput panel.
  std::vector<double> band_x = Attribute(doc, "failed-band", "x");
  std::vector<double> band_width = Attribute(doc, "failed-band", "width");
  ASSERT_EQ(band_x.size(), 3u);
  Box throughput = ClipBox(doc, "throughput-area");
  const std::string mark = "class=\"failed-interval\" d=\"M";
  size_t at = 0;
  for (size_t i = 0; i < 3; i++) {
    at = doc.find(mark, at) + mark.size();
    double x = std::atof(doc.c_str() + at) + 4.5;
    double y = std::atof(doc.c_str() + doc.find(',', at) + 1) + 4.5;
    EXPECT_NEAR(x, band_x[i] + band_width[i] / 2, 0.11) << i;
    EXPECT_GT(y, throughput.top) << i;
    EXPECT_LT(y, throughput.bottom) << i;
  }
  EXPECT_NEAR(band_width[0], (throughput.right - throughput.left) / 4, 0.11);

  for (TimeSeries& series : plot.series)
    for (TimePoint& p : series.points) p.failed = 0;
  EXPECT_EQ(Count(SvgRunPlotDocument(plot), "failed"), 0u);
}

// The baseline of the text element of `css_class` (-1: none).
double TextY(const std::string& doc, const std::string& css_class) {
  size_t at = doc.find("class=\"" + css_class + "\"");
  if (at == std::string::npos) return -1;
  return std::atof(doc.c_str() + doc.find(" y=\"", doc.rfind("<text ", at)) + 4);
}

TEST(SvgPlot, TheFactsAndTheWarningStandUnderTheTitle) {
  for (bool sweep : {true, false}) {
    SweepPlot sweep_plot = SampleSweep();
    RunPlot run_plot;
    run_plot.series = {{"c2h_0 (read)", {Interval(1, 1, 100, 10, 20)}}};
    for (const char* facts : {"", "\\\\?\\sim#kdma on <lab>, 2027-01-03T04:00:00Z; 1 MiB"})
      for (const char* warning : {"", "cut short at 2.000 s (interrupted) & 3 failed"}) {
        sweep_plot.facts = run_plot.facts = facts;
        sweep_plot.warning = run_plot.warning = warning;
        std::string doc = sweep ? SvgPlotDocument(sweep_plot) : SvgRunPlotDocument(run_plot);
        EXPECT_EQ(WellFormed(doc), "") << facts << warning;
        EXPECT_EQ(Count(doc, "class=\"facts\""), facts[0] ? 1u : 0u) << sweep;
        EXPECT_EQ(Count(doc, "class=\"warning\""), warning[0] ? 1u : 0u) << sweep;
        double top = ClipBox(doc, "throughput-area").top;
        if (facts[0]) {
          EXPECT_NE(doc.find(">\\\\?\\sim#kdma on &lt;lab&gt;, 2027-01-03T04:00:00Z; 1 MiB<"),
                    std::string::npos);
          EXPECT_GT(TextY(doc, "facts"), 30) << sweep;
          EXPECT_LT(TextY(doc, "facts"), top - 30) << sweep;
        }
        if (warning[0]) {
          EXPECT_NE(doc.find(">cut short at 2.000 s (interrupted) &amp; 3 failed<"),
                    std::string::npos);
          EXPECT_GT(TextY(doc, "warning"), TextY(doc, "facts")) << sweep;
          EXPECT_LT(TextY(doc, "warning"), top - 30) << sweep;
        }
      }
  }
}

}  // namespace
