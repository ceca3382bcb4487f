#include "report/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "report/units.h"

#if defined(__GNUC__)
#define KDMA_SVG_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KDMA_SVG_FORMAT(f, a)
#endif

namespace {

const char* const kMeasuredColour = "#1f77b4";
const char* const kModelColour = "#d62728";
const char* const kP50Colour = "#1f77b4";
const char* const kP99Colour = "#e6730b";
const char* const kGridColour = "#e4e4e4";
const char* const kMinorGridColour = "#f2f2f2";
const char* const kAxisColour = "#444444";
const char* const kFailedColour = "#d62728";
const char* const kFailedLineColour = "#f4b6b6";
// The jobs of a run, in turn.
const char* const kSeriesColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                      "#e6730b", "#8c564b", "#e377c2", "#17becf"};

// The curves of a sweep at several depths: the jobs' colours but the red
// that marks a failure.
const char* const kCurveColours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#e6730b",
                                     "#8c564b", "#e377c2", "#17becf", "#7f7f7f"};

// The plot area of a panel, in pixels.
struct Frame {
  double left, top, width, height;
  double Right() const { return left + width; }
  double Bottom() const { return top + height; }
};

// Log axes keep log2 of their values in lo and hi.
struct Axis {
  bool log;
  double lo, hi;
  double px_lo, px_hi;  // where lo and hi are drawn
};

struct Point {
  double x, y;
};

void Append(std::string* out, const char* format, ...) KDMA_SVG_FORMAT(2, 3);

void Append(std::string* out, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length >= 0 && (size_t)length < sizeof text) {
    out->append(text, (size_t)length);
  } else if (length > 0) {
    std::string longer((size_t)length + 1, '\0');
    vsnprintf(&longer[0], longer.size(), format, again);
    out->append(longer.data(), (size_t)length);
  }
  va_end(again);
}

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        // XML has no place for control characters, not even escaped.
        escaped += (unsigned char)c < 0x20 && c != '\t' && c != '\n' ? '?' : c;
    }
  }
  return escaped;
}

// `attributes` are ours and go in as they are; the text is escaped.
void Text(std::string* out, double x, double y, const char* attributes, const std::string& text) {
  Append(out, "<text x=\"%.1f\" y=\"%.1f\" %s>%s</text>\n", x, y, attributes,
         Escaped(text).c_str());
}

// Width of a text in the 12 px sans-serif face, a little generous: enough
// to keep labels and legends from running into each other.
double TextWidth(const std::string& text, double font_px) {
  return (double)text.size() * font_px * 0.6;
}

double Place(const Axis& axis, double value) {
  double v = axis.log ? std::log2(value) : value;
  return axis.px_lo + (v - axis.lo) / (axis.hi - axis.lo) * (axis.px_hi - axis.px_lo);
}

bool Drawable(double value) { return std::isfinite(value) && value >= 0; }
bool DrawableOnLog(double value) { return std::isfinite(value) && value > 0; }

// 1, 2 or 5 times a power of ten, at least `raw`.
double NiceStep(double raw) {
  double power = std::pow(10, std::floor(std::log10(raw)));
  double f = raw / power;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

// Whole numbers in full ("600000", not "6e+05").
std::string Number(double value) {
  char text[32];
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    snprintf(text, sizeof text, "%.0f", value);
  else
    snprintf(text, sizeof text, "%g", value);
  return text;
}

// The size axis: the rows' range, a quarter octave wider on each side so
// that no marker sits on the frame, and at least two octaves wide.
Axis SizeAxis(const std::vector<PlotRow>& rows, const Frame& frame) {
  double lo = 6, hi = 26;  // 64 B to 64 MiB when there is nothing to show
  bool any = false;
  for (const PlotRow& row : rows) {
    if (row.size_bytes == 0) continue;
    double v = std::log2((double)row.size_bytes);
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  if (any) {
    lo -= 0.25;
    hi += 0.25;
    if (hi - lo < 2) {
      double middle = (lo + hi) / 2;
      lo = middle - 1;
      hi = middle + 1;
    }
  }
  return {true, lo, hi, frame.left, frame.Right()};
}

void FrameAndClip(std::string* out, const Frame& frame, const char* id) {
  Append(out,
         "<clipPath id=\"%s\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>"
         "</clipPath>\n",
         id, frame.left, frame.top, frame.width, frame.height);
}

void FrameBorder(std::string* out, const Frame& frame) {
  Append(out,
         "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
         "stroke=\"%s\"/>\n",
         frame.left, frame.top, frame.width, frame.height, kAxisColour);
}

void VerticalLine(std::string* out, const Frame& frame, double x, const char* colour) {
  Append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x,
         frame.top, x, frame.Bottom(), colour);
}

void HorizontalLine(std::string* out, const Frame& frame, double y, const char* colour) {
  Append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", frame.left,
         y, frame.Right(), y, colour);
}

// Grid lines at every power of two, labels at powers 2^k with k a multiple
// of a step from 1, 2, 5, 10, 20 (so 1 KiB and 1 MiB are labelled when
// they are on the axis), the step the smallest whose labels do not meet.
void SizeTicks(std::string* out, const Frame& frame, const Axis& axis) {
  int first = (int)std::ceil(axis.lo), last = (int)std::floor(axis.hi);
  double per_octave = frame.width / (axis.hi - axis.lo);
  const int steps[] = {1, 2, 5, 10, 20};
  int step = 20;
  for (int s : steps) {
    if (per_octave * s >= TextWidth("256 KiB", 12) + 14) {
      step = s;
      break;
    }
  }
  for (int k = first; k <= last; k++) {
    double x = Place(axis, std::ldexp(1.0, k));
    if (k % step != 0) {
      VerticalLine(out, frame, x, kMinorGridColour);
      continue;
    }
    VerticalLine(out, frame, x, kGridColour);
    Append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x,
           frame.Bottom(), x, frame.Bottom() + 5, kAxisColour);
    std::string label = k >= 0 && k < 64 ? FormatByteSize(1ull << k) : Number(std::ldexp(1.0, k));
    Text(out, x, frame.Bottom() + 19, "text-anchor=\"middle\"", label);
  }
  Text(out, frame.left + frame.width / 2, frame.Bottom() + 40,
       "text-anchor=\"middle\" font-size=\"13\"", "transfer size (bytes, log scale)");
}

// Keeps the widest label in `widest`, for the axis label to clear.
void YTick(std::string* out, const Frame& frame, double y, const std::string& label,
           double* widest) {
  Append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n",
         frame.left - 5, y, frame.left, y, kAxisColour);
  Text(out, frame.left - 8, y + 4, "text-anchor=\"end\"", label);
  *widest = std::max(*widest, TextWidth(label, 12));
}

void YLabel(std::string* out, const Frame& frame, const std::string& label, double widest) {
  double x = std::max(16.0, frame.left - 8 - widest - 14), y = frame.top + frame.height / 2;
  char attributes[128];
  snprintf(attributes, sizeof attributes,
           "text-anchor=\"middle\" font-size=\"13\" transform=\"rotate(-90 %.1f %.1f)\"", x, y);
  Text(out, x, y, attributes, label);
}

void PanelTitle(std::string* out, const Frame& frame, const std::string& title) {
  Text(out, frame.left, frame.top - 10, "font-size=\"15\" font-weight=\"bold\"", title);
}

void NoData(std::string* out, const Frame& frame) {
  Text(out, frame.left + frame.width / 2, frame.top + frame.height / 2,
       "text-anchor=\"middle\" font-size=\"14\" fill=\"#888888\"", "no measurements");
}

void Polyline(std::string* out, const std::vector<Point>& points, const char* css_class,
              const char* colour, const char* clip_id, bool dashed = false) {
  if (points.size() < 2) return;
  Append(out,
         "<polyline class=\"%s\" clip-path=\"url(#%s)\" fill=\"none\" stroke=\"%s\" "
         "stroke-width=\"2\" stroke-linejoin=\"round\"%s points=\"",
         css_class, clip_id, colour, dashed ? " stroke-dasharray=\"6 3\"" : "");
  for (size_t i = 0; i < points.size(); i++)
    Append(out, "%s%.1f,%.1f", i ? " " : "", points[i].x, points[i].y);
  out->append("\"/>\n");
}

void Circle(std::string* out, Point at, const char* css_class, const char* colour) {
  Append(out, "<circle class=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\"/>\n", css_class,
         at.x, at.y, colour);
}

void Square(std::string* out, Point at, const char* css_class, const char* colour) {
  Append(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"7\" height=\"7\" fill=\"%s\"/>\n",
         css_class, at.x - 3.5, at.y - 3.5, colour);
}

// A marker's tooltip: how many transfers failed there.
std::string FailedTitle(uint64_t failed) {
  return "<title>" + std::to_string(failed) + " failed</title>";
}

// A cross at the bottom of the panel at x, its tooltip `failed` (none at 0).
void FailedCross(std::string* out, const Frame& frame, double x, const char* css_class,
                 uint64_t failed) {
  double y = frame.Bottom() - 8;
  Append(out,
         "<path class=\"%s\" d=\"M%.1f,%.1f L%.1f,%.1f M%.1f,%.1f L%.1f,%.1f\" stroke=\"%s\" "
         "stroke-width=\"2.5\"",
         css_class, x - 4.5, y - 4.5, x + 4.5, y + 4.5, x - 4.5, y + 4.5, x + 4.5, y - 4.5,
         kFailedColour);
  if (failed > 0)
    Append(out, ">%s</path>\n", FailedTitle(failed).c_str());
  else
    out->append("/>\n");
}

// A size without a successful transfer: a cross at the bottom of the
// panel, on a faint line across it, where its figures would be.
void Failed(std::string* out, const Frame& frame, double x, uint64_t failed) {
  Append(out,
         "<line class=\"failed-line\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
         "stroke=\"%s\" stroke-dasharray=\"4 3\"/>\n",
         x, frame.top, x, frame.Bottom(), kFailedLineColour);
  FailedCross(out, frame, x, "failed", failed);
}

// The figure of a size some of whose transfers failed: a ring in the
// failure's colour, apart from the measured dots, with the count.
void FailedRing(std::string* out, Point at, const char* css_class, uint64_t failed) {
  Append(out,
         "<circle class=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"4.5\" fill=\"#ffffff\" "
         "stroke=\"%s\" stroke-width=\"2\">%s</circle>\n",
         css_class, at.x, at.y, kFailedColour, FailedTitle(failed).c_str());
}

enum class Mark { kNone, kCircle, kSquare, kCross, kRing };

struct LegendEntry {
  bool line;
  Mark mark;
  const char* colour;
  std::string text;
  bool dashed = false;
};

// An entry's marker, its middle at x + 11 on the line y.
void LegendMark(std::string* out, const LegendEntry& e, double x, double y) {
  if (e.mark == Mark::kCross)
    Append(out,
           "<path d=\"M%.1f,%.1f L%.1f,%.1f M%.1f,%.1f L%.1f,%.1f\" stroke=\"%s\" "
           "stroke-width=\"2.5\"/>\n",
           x + 6.5, y - 4.5, x + 15.5, y + 4.5, x + 6.5, y + 4.5, x + 15.5, y - 4.5, e.colour);
  if (e.mark == Mark::kCircle)
    Append(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\"/>\n", x + 11, y, e.colour);
  if (e.mark == Mark::kSquare)
    Append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"7\" height=\"7\" fill=\"%s\"/>\n", x + 7.5,
           y - 3.5, e.colour);
  if (e.mark == Mark::kRing)
    Append(out,
           "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.5\" fill=\"#ffffff\" stroke=\"%s\" "
           "stroke-width=\"2\"/>\n",
           x + 11, y, e.colour);
}

// In the corner of the frame that covers the fewest drawn points (top
// left first: both curves rise to the right).
void Legend(std::string* out, const Frame& frame, const std::vector<LegendEntry>& entries,
            const std::vector<Point>& drawn) {
  if (entries.empty()) return;
  double width = 0;
  for (const LegendEntry& e : entries) width = std::max(width, TextWidth(e.text, 12));
  width += 44;
  double height = 10 + 18 * (double)entries.size();
  const double inset = 10;
  const Point corners[] = {
      {frame.left + inset, frame.top + inset},
      {frame.Right() - inset - width, frame.top + inset},
      {frame.Right() - inset - width, frame.Bottom() - inset - height},
      {frame.left + inset, frame.Bottom() - inset - height},
  };
  Point best = corners[0];
  size_t fewest = SIZE_MAX;
  for (const Point& c : corners) {
    size_t covered = 0;
    for (const Point& p : drawn)
      if (p.x >= c.x - 4 && p.x <= c.x + width + 4 && p.y >= c.y - 4 && p.y <= c.y + height + 4)
        covered++;
    if (covered < fewest) {
      fewest = covered;
      best = c;
    }
  }
  Append(out,
         "<g class=\"legend\">\n<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
         "fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#bbbbbb\"/>\n",
         best.x, best.y, width, height);
  for (size_t i = 0; i < entries.size(); i++) {
    const LegendEntry& e = entries[i];
    double y = best.y + 14 + 18 * (double)i;
    double x = best.x + 8;
    if (e.line)
      Append(out,
             "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
             "stroke-width=\"2\"%s/>\n",
             x, y, x + 22, y, e.colour, e.dashed ? " stroke-dasharray=\"5 3\"" : "");
    LegendMark(out, e, x, y);
    Text(out, x + 30, y + 4, "", e.text);
  }
  out->append("</g>\n");
}

std::string ModelLegend(const RequestModel& model) {
  char text[160];
  int n = snprintf(text, sizeof text, "model: t0 = %.3g us, B = %.0f MB/s", model.t0_seconds * 1e6,
                   model.bytes_per_second / 1e6);
  double half = model.t0_seconds * model.bytes_per_second;
  if (half >= 1 && half < 9e18 && n > 0 && (size_t)n < sizeof text)
    snprintf(text + n, sizeof text - (size_t)n, ", B/2 at %s",
             FormatByteSize((uint64_t)std::llround(half)).c_str());
  return text;
}

const char* const kFailedLegend = "failed: no successful transfer";
const char* const kPartlyFailedLegend = "some transfers failed";

// A size some of whose transfers failed, though not all.
bool PartlyFailed(const PlotRow& row) { return !row.failed && row.failed_transfers > 0; }

// The crosses of the failed sizes; the points they cover go to `drawn`,
// for the legend to keep clear of them.
void FailedSizes(std::string* out, const Frame& frame, const Axis& x_axis,
                 const std::vector<PlotRow>& rows, std::vector<Point>* drawn) {
  for (const PlotRow& row : rows) {
    if (row.size_bytes == 0 || !row.failed) continue;
    double x = Place(x_axis, (double)row.size_bytes);
    Failed(out, frame, x, row.failed_transfers);
    for (double y = frame.top; y <= frame.Bottom(); y += 20) drawn->push_back({x, y});
  }
}

// The lines of every `step` MB/s from 0 to the axis's top. Returns the
// widest tick label, for the axis's own label.
double ThroughputGrid(std::string* out, const Frame& frame, const Axis& y_axis, double step) {
  double widest = 0;
  for (int i = 0; i * step <= y_axis.hi * (1 + 1e-9); i++) {
    double y = Place(y_axis, i * step);
    HorizontalLine(out, frame, y, kGridColour);
    YTick(out, frame, y, Number(i * step), &widest);
  }
  return widest;
}

// A curve of the sweep's panels, its rows in the order of size, and its
// colours: the one curve of a single sweep has one for each figure, the
// curves of several one each.
struct Curve {
  std::string name;  // empty: the one curve
  std::vector<PlotRow> rows;
  bool model = false;
  RequestModel request_model;
  const char* measured;
  const char* modelled;
  const char* p50;
  const char* p99;
};

std::vector<PlotRow> AllRows(const std::vector<Curve>& curves) {
  std::vector<PlotRow> rows;
  for (const Curve& curve : curves) rows.insert(rows.end(), curve.rows.begin(), curve.rows.end());
  return rows;
}

void ThroughputPanel(std::string* out, const Frame& frame, const std::vector<Curve>& curves) {
  const std::vector<PlotRow> all = AllRows(curves);
  Axis x_axis = SizeAxis(all, frame);

  // Each model's curve as a polyline fine enough to look smooth: 3 px steps.
  std::vector<std::vector<double>> model_sizes(curves.size()), model_mbps(curves.size());
  for (size_t c = 0; c < curves.size(); c++) {
    if (!curves[c].model) continue;
    int samples = (int)(frame.width / 3) + 1;
    for (int i = 0; i < samples; i++) {
      double size = std::exp2(x_axis.lo + (x_axis.hi - x_axis.lo) * i / (samples - 1));
      model_sizes[c].push_back(size);
      model_mbps[c].push_back(ModelMBps(curves[c].request_model, size));
    }
  }
  double top = 0;
  bool any = false;
  bool failed = false, partly = false, measured = false;
  for (const PlotRow& row : all) {
    if (row.size_bytes > 0 && row.failed) failed = true;
    if (row.size_bytes == 0 || row.failed || !Drawable(row.mb_per_s)) continue;
    partly = partly || PartlyFailed(row);
    measured = measured || !PartlyFailed(row);
    top = std::max(top, row.mb_per_s);
    any = true;
  }
  for (const std::vector<double>& mbps : model_mbps)
    for (double v : mbps)
      if (std::isfinite(v)) top = std::max(top, v);
  // Five or six ticks, the top one a little above the highest value.
  double step = top > 0 ? NiceStep(top / 6) : 0.2;
  double y_max = top > 0 ? std::ceil(top * 1.05 / step) * step : 1;
  Axis y_axis = {false, 0, y_max, frame.Bottom(), frame.top};

  PanelTitle(out, frame, "Throughput against transfer size");
  FrameAndClip(out, frame, "throughput-area");
  double widest = ThroughputGrid(out, frame, y_axis, step);
  SizeTicks(out, frame, x_axis);
  YLabel(out, frame, "throughput (MB/s)", widest);

  std::vector<Point> drawn;
  for (size_t c = 0; c < curves.size(); c++) {
    std::vector<Point> curve;
    for (size_t i = 0; i < model_sizes[c].size(); i++)
      if (std::isfinite(model_mbps[c][i]))
        curve.push_back({Place(x_axis, model_sizes[c][i]), Place(y_axis, model_mbps[c][i])});
    Polyline(out, curve, "model", curves[c].modelled, "throughput-area");
    drawn.insert(drawn.end(), curve.begin(), curve.end());
  }
  for (const Curve& curve : curves)
    for (const PlotRow& row : curve.rows) {
      if (row.size_bytes == 0 || row.failed || !Drawable(row.mb_per_s)) continue;
      Point at = {Place(x_axis, (double)row.size_bytes), Place(y_axis, row.mb_per_s)};
      if (PartlyFailed(row))
        FailedRing(out, at, "failed-measured", row.failed_transfers);
      else
        Circle(out, at, "measured", curve.measured);
      drawn.push_back(at);
    }
  for (const Curve& curve : curves) FailedSizes(out, frame, x_axis, curve.rows, &drawn);
  FrameBorder(out, frame);
  if (!any) NoData(out, frame);

  std::vector<LegendEntry> legend;
  for (const Curve& curve : curves) {
    if (!curve.name.empty()) {
      // A curve's points and its model in one entry.
      std::string text = curve.name;
      if (curve.model) text += ", " + ModelLegend(curve.request_model);
      legend.push_back({curve.model, Mark::kCircle, curve.measured, text});
      continue;
    }
    if (measured) legend.push_back({false, Mark::kCircle, curve.measured, "measured"});
    if (curve.model)
      legend.push_back({true, Mark::kNone, curve.modelled, ModelLegend(curve.request_model)});
  }
  if (partly) legend.push_back({false, Mark::kRing, kFailedColour, kPartlyFailedLegend});
  if (failed) legend.push_back({false, Mark::kCross, kFailedColour, kFailedLegend});
  Legend(out, frame, legend, drawn);
}

// A latency tick in the unit that keeps its figure from 1 to 999: "500 ns",
// "20 us", "1 ms", "10 s"; plain numbers of microseconds grow too wide.
std::string TimeLabel(double us) {
  char text[32];
  if (us < 1)
    snprintf(text, sizeof text, "%.3g ns", us * 1e3);
  else if (us < 1e3)
    snprintf(text, sizeof text, "%.3g us", us);
  else if (us < 1e6)
    snprintf(text, sizeof text, "%.3g ms", us / 1e3);
  else
    snprintf(text, sizeof text, "%.3g s", us / 1e6);
  return text;
}

// The lines of the decades 10^first .. 10^last microseconds and of their
// steps between (labelled at 2 and 5 when the axis spans two decades or
// fewer). Returns the widest tick label, for the axis's own label.
double LatencyGrid(std::string* out, const Frame& frame, const Axis& y_axis, int first, int last) {
  bool label_minor = last - first <= 2;
  double widest = 0;
  for (int k = first; k <= last; k++) {
    double decade = std::pow(10, k);
    double y = Place(y_axis, decade);
    HorizontalLine(out, frame, y, kGridColour);
    YTick(out, frame, y, TimeLabel(decade), &widest);
    if (k == last) break;
    for (int m = 2; m <= 9; m++) {
      double minor_y = Place(y_axis, m * decade);
      HorizontalLine(out, frame, minor_y, kMinorGridColour);
      if (label_minor && (m == 2 || m == 5))
        YTick(out, frame, minor_y, TimeLabel(m * decade), &widest);
    }
  }
  return widest;
}

void LatencyPanel(std::string* out, const Frame& frame, const std::vector<Curve>& curves) {
  const std::vector<PlotRow> all = AllRows(curves);
  Axis x_axis = SizeAxis(all, frame);
  double lowest = 0, highest = 0;
  bool any = false;
  bool failed = false;
  for (const PlotRow& row : all) {
    if (row.size_bytes > 0 && row.failed) failed = true;
    if (row.size_bytes == 0 || row.failed) continue;
    for (double v : {row.p50_us, row.p99_us}) {
      if (!DrawableOnLog(v)) continue;
      lowest = any ? std::min(lowest, v) : v;
      highest = any ? std::max(highest, v) : v;
      any = true;
    }
  }
  // Whole decades, with some room above and below the values.
  int first = any ? (int)std::floor(std::log10(lowest / 1.05)) : 0;
  int last = any ? (int)std::ceil(std::log10(highest * 1.05)) : 3;
  if (last <= first) last = first + 1;
  Axis y_axis = {true, first * std::log2(10.0), last * std::log2(10.0), frame.Bottom(), frame.top};

  PanelTitle(out, frame, "Latency against transfer size");
  FrameAndClip(out, frame, "latency-area");
  double widest = LatencyGrid(out, frame, y_axis, first, last);
  SizeTicks(out, frame, x_axis);
  YLabel(out, frame, "latency (log scale)", widest);

  // The lines join neighbouring sizes that passed: a size with a failed
  // transfer breaks them, its own figures drawn apart. Several curves:
  // p99 dashed, each curve in its colour.
  const bool several = curves.size() > 1 || !curves[0].name.empty();
  std::vector<std::vector<Point>> p50_of(curves.size()), p99_of(curves.size());
  std::vector<std::vector<std::vector<Point>>> p50_lines(curves.size()), p99_lines(curves.size());
  std::vector<Point> drawn;
  bool partly = false;
  for (size_t c = 0; c < curves.size(); c++) {
    std::vector<Point>& p50 = p50_of[c];
    std::vector<Point>& p99 = p99_of[c];
    p50_lines[c].emplace_back();
    p99_lines[c].emplace_back();
    for (const PlotRow& row : curves[c].rows) {
      if (row.size_bytes == 0) continue;
      if (row.failed || row.failed_transfers > 0) {
        if (!p50_lines[c].back().empty()) p50_lines[c].emplace_back();
        if (!p99_lines[c].back().empty()) p99_lines[c].emplace_back();
      }
      if (row.failed) continue;
      double x = Place(x_axis, (double)row.size_bytes);
      bool has_p50 = DrawableOnLog(row.p50_us), has_p99 = DrawableOnLog(row.p99_us);
      Point at_p50 = {x, has_p50 ? Place(y_axis, row.p50_us) : 0};
      Point at_p99 = {x, has_p99 ? Place(y_axis, row.p99_us) : 0};
      if (PartlyFailed(row)) {
        if (has_p99) FailedRing(out, at_p99, "failed-p99", row.failed_transfers);
        if (has_p50) FailedRing(out, at_p50, "failed-p50", row.failed_transfers);
        if (has_p50) drawn.push_back(at_p50);
        if (has_p99) drawn.push_back(at_p99);
        partly = partly || has_p50 || has_p99;
        continue;
      }
      if (has_p50) p50.push_back(at_p50), p50_lines[c].back().push_back(at_p50);
      if (has_p99) p99.push_back(at_p99), p99_lines[c].back().push_back(at_p99);
    }
  }
  for (size_t c = 0; c < curves.size(); c++)
    for (const std::vector<Point>& line : p99_lines[c])
      Polyline(out, line, "p99-line", curves[c].p99, "latency-area", several);
  for (size_t c = 0; c < curves.size(); c++)
    for (const std::vector<Point>& line : p50_lines[c])
      Polyline(out, line, "p50-line", curves[c].p50, "latency-area");
  bool any_p50 = false, any_p99 = false;
  for (size_t c = 0; c < curves.size(); c++) {
    for (const Point& at : p99_of[c]) Square(out, at, "p99", curves[c].p99);
    for (const Point& at : p50_of[c]) Circle(out, at, "p50", curves[c].p50);
    drawn.insert(drawn.end(), p50_of[c].begin(), p50_of[c].end());
    drawn.insert(drawn.end(), p99_of[c].begin(), p99_of[c].end());
    any_p50 = any_p50 || !p50_of[c].empty();
    any_p99 = any_p99 || !p99_of[c].empty();
  }
  for (const Curve& curve : curves) FailedSizes(out, frame, x_axis, curve.rows, &drawn);
  FrameBorder(out, frame);
  if (!any) NoData(out, frame);

  std::vector<LegendEntry> legend;
  const char* style = "#555555";
  for (size_t c = 0; c < curves.size() && several; c++)
    if (!p50_of[c].empty() || !p99_of[c].empty())
      legend.push_back({true, Mark::kNone, curves[c].p50, curves[c].name});
  if (any_p50)
    legend.push_back({true, Mark::kCircle, several ? style : kP50Colour, "p50 (median)"});
  if (any_p99) {
    legend.push_back({true, Mark::kSquare, several ? style : kP99Colour, "p99"});
    legend.back().dashed = several;
  }
  if (partly) legend.push_back({false, Mark::kRing, kFailedColour, kPartlyFailedLegend});
  if (failed) legend.push_back({false, Mark::kCross, kFailedColour, kFailedLegend});
  Legend(out, frame, legend, drawn);
}

// ---- A run over its elapsed time --------------------------------------------

const char* SeriesColour(size_t index) {
  return kSeriesColours[index % (sizeof kSeriesColours / sizeof kSeriesColours[0])];
}

// A polyline's vertices, a vertex that continues a straight horizontal or
// vertical stretch taking the place of the one before: a steady run of
// thousands of intervals is a few vertices.
void AddVertex(std::vector<Point>* line, Point p) {
  size_t n = line->size();
  if (n >= 2) {
    const Point& a = (*line)[n - 2];
    Point& b = (*line)[n - 1];
    bool flat = std::fabs(a.y - b.y) < 0.05 && std::fabs(b.y - p.y) < 0.05;
    bool upright = std::fabs(a.x - b.x) < 0.05 && std::fabs(b.x - p.x) < 0.05;
    if (flat || upright) {
      b = p;
      return;
    }
  }
  if (n >= 1 && std::fabs((*line)[n - 1].x - p.x) < 0.05 &&
      std::fabs((*line)[n - 1].y - p.y) < 0.05)
    return;
  line->push_back(p);
}

// The steps of one figure of a series: each interval a level over the time
// it spans, the levels joined; an interval without the figure breaks the
// line. Markers at the middle of each interval when they are few enough to
// be told apart.
struct Steps {
  std::vector<std::vector<Point>> lines;
  std::vector<Point> marks;
};

constexpr size_t kMarkedIntervals = 40;

// Every series is marked or none: when the longest has few enough.
bool Marked(const RunPlot& plot) {
  for (const TimeSeries& series : plot.series)
    if (series.points.size() > kMarkedIntervals) return false;
  return true;
}

Steps StepsOf(const TimeSeries& series, bool marked, const Axis& x_axis, const Axis& y_axis,
              bool (*has)(const TimePoint&), double (*value)(const TimePoint&)) {
  Steps steps;
  bool open = false;
  for (const TimePoint& p : series.points) {
    if (!has(p)) {
      open = false;
      continue;
    }
    double start = std::max(0.0, p.elapsed_seconds - p.seconds);
    double y = Place(y_axis, value(p));
    if (!open) steps.lines.emplace_back();
    open = true;
    AddVertex(&steps.lines.back(), {Place(x_axis, start), y});
    AddVertex(&steps.lines.back(), {Place(x_axis, p.elapsed_seconds), y});
    if (marked) steps.marks.push_back({Place(x_axis, (start + p.elapsed_seconds) / 2), y});
  }
  return steps;
}

void DrawSteps(std::string* out, const Steps& steps, const char* css_class, const char* colour,
               bool dashed, const char* clip_id, std::vector<Point>* drawn) {
  for (const std::vector<Point>& line : steps.lines) {
    Append(out,
           "<polyline class=\"%s\" clip-path=\"url(#%s)\" fill=\"none\" stroke=\"%s\" "
           "stroke-width=\"2\" stroke-linejoin=\"round\"%s points=\"",
           css_class, clip_id, colour, dashed ? " stroke-dasharray=\"6 3\"" : "");
    for (size_t i = 0; i < line.size(); i++)
      Append(out, "%s%.1f,%.1f", i ? " " : "", line[i].x, line[i].y);
    out->append("\"/>\n");
    // The legend keeps clear of the whole line, not only of its vertices.
    for (size_t i = 0; i + 1 < line.size(); i++) {
      double length = std::hypot(line[i + 1].x - line[i].x, line[i + 1].y - line[i].y);
      int pieces = std::max(1, (int)(length / 8));
      for (int k = 0; k < pieces; k++) {
        double t = (double)k / pieces;
        drawn->push_back({line[i].x + t * (line[i + 1].x - line[i].x),
                          line[i].y + t * (line[i + 1].y - line[i].y)});
      }
    }
    if (!line.empty()) drawn->push_back(line.back());
  }
}

bool HasRate(const TimePoint& p) {
  return Drawable(p.mb_per_s) && std::isfinite(p.elapsed_seconds) && std::isfinite(p.seconds);
}
double RateOf(const TimePoint& p) { return p.mb_per_s; }
bool HasP50(const TimePoint& p) { return p.has_latency && DrawableOnLog(p.p50_us) && HasRate(p); }
double P50Of(const TimePoint& p) { return p.p50_us; }
bool HasP99(const TimePoint& p) { return p.has_latency && DrawableOnLog(p.p99_us) && HasRate(p); }
double P99Of(const TimePoint& p) { return p.p99_us; }

const char* const kFailedIntervalLegend = "transfers failed in the interval";

bool FailedIn(const TimePoint& p) {
  return p.failed > 0 && std::isfinite(p.elapsed_seconds) && std::isfinite(p.seconds);
}

// Each interval with failed transfers: a faint band across the time it
// spans, under the lines (`bands`), so that an interval too short to see
// still shows, and over them a cross at the bottom of the panel whose
// tooltip gives the count. A failure is what the plot must not hide:
// every one is marked, however many intervals there are.
void FailedIntervals(std::string* out, const Frame& frame, const Axis& x_axis, const RunPlot& plot,
                     bool bands) {
  for (const TimeSeries& series : plot.series)
    for (const TimePoint& p : series.points) {
      if (!FailedIn(p)) continue;
      double start = Place(x_axis, std::max(0.0, p.elapsed_seconds - p.seconds));
      double end = Place(x_axis, p.elapsed_seconds);
      if (bands)
        Append(out,
               "<rect class=\"failed-band\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
               "height=\"%.1f\" fill=\"%s\" fill-opacity=\"0.35\" "
               "clip-path=\"url(#throughput-area)\"/>\n",
               start, frame.top, std::max(1.0, end - start), frame.height, kFailedLineColour);
      else
        FailedCross(out, frame, (start + end) / 2, "failed-interval", p.failed);
    }
}

// Elapsed seconds from 0 to the run's end; ticks in 1, 2 or 5 steps.
Axis TimeAxis(const RunPlot& plot, const Frame& frame) {
  double end = 0;
  for (const TimeSeries& series : plot.series)
    for (const TimePoint& p : series.points)
      if (HasRate(p)) end = std::max(end, p.elapsed_seconds);
  // Ending at the run's end: a run of 1.004 s is not drawn as one of 1.2.
  return {false, 0, end > 0 ? end : 1, frame.left, frame.Right()};
}

void TimeTicks(std::string* out, const Frame& frame, const Axis& axis) {
  double step = NiceStep(axis.hi / 7);
  for (int i = 0; i * step <= axis.hi * (1 + 1e-9); i++) {
    double x = Place(axis, i * step);
    VerticalLine(out, frame, x, kGridColour);
    Append(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x,
           frame.Bottom(), x, frame.Bottom() + 5, kAxisColour);
    char label[32];
    snprintf(label, sizeof label, "%.6g", i * step);
    Text(out, x, frame.Bottom() + 19, "text-anchor=\"middle\"", label);
  }
  Text(out, frame.left + frame.width / 2, frame.Bottom() + 40,
       "text-anchor=\"middle\" font-size=\"13\"", "elapsed time (s)");
}

// The legend of a run's panel: in rows along the top of the frame, the
// room it takes kept free of the lines by the axis (KeptFree), so that it
// covers none however many jobs and intervals there are.
struct RowLegend {
  std::vector<LegendEntry> entries;
  std::vector<Point> places;  // each entry's, from the frame's top left
  double height = 0;          // 0: no legend
};

RowLegend LaidOut(const Frame& frame, const std::vector<LegendEntry>& entries) {
  RowLegend legend;
  legend.entries = entries;
  if (entries.empty()) return legend;
  double x = 10, y = 10;
  for (const LegendEntry& e : entries) {
    double width = 30 + TextWidth(e.text, 12) + 16;
    if (x > 10 && x + width > frame.width - 10) {
      x = 10;
      y += 18;
    }
    legend.places.push_back({x, y});
    x += width;
  }
  legend.height = y + 18 + 6;
  return legend;
}

void DrawRowLegend(std::string* out, const Frame& frame, const RowLegend& legend) {
  if (legend.entries.empty()) return;
  out->append("<g class=\"legend\">\n");
  for (size_t i = 0; i < legend.entries.size(); i++) {
    const LegendEntry& e = legend.entries[i];
    double x = frame.left + legend.places[i].x, y = frame.top + legend.places[i].y + 8;
    if (e.line)
      Append(out,
             "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
             "stroke-width=\"2\"%s/>\n",
             x, y, x + 22, y, e.colour, e.dashed ? " stroke-dasharray=\"5 3\"" : "");
    LegendMark(out, e, x, y);
    Text(out, x + 30, y + 4, "", e.text);
  }
  out->append("</g>\n");
}

// The share of a panel's height its lines may take below the legend.
double KeptFree(const Frame& frame, const RowLegend& legend) {
  return std::max(0.3, 1 - (legend.height + 6) / frame.height);
}

bool HasWait(const TimePoint& p) {
  return HasRate(p) && p.seconds > 0 && std::isfinite(p.waited_seconds) && p.waited_seconds >= 0;
}
// A wait measured on another clock than the interval may pass its length
// by a little: a share is at most the whole.
double WaitShareOf(const TimePoint& p) {
  return std::min(100.0, 100 * p.waited_seconds / p.seconds);
}

// What a panel of a run on a linear axis from 0 draws.
struct LinearPanel {
  const char* title;
  const char* y_label;
  const char* clip_id;
  const char* css_class;  // of its lines and markers
  bool (*has)(const TimePoint&);
  double (*value)(const TimePoint&);
  bool failures;     // the intervals with failed transfers marked on it
  double least_top;  // the axis reaches at least this high
};

const LinearPanel kThroughputPanel = {"Throughput over the run",
                                      "throughput (MB/s)",
                                      "throughput-area",
                                      "mbps",
                                      HasRate,
                                      RateOf,
                                      true,
                                      0};
const LinearPanel kWaitPanel = {"Waits over the run",
                                "time waited (% of interval)",
                                "wait-area",
                                "waited",
                                HasWait,
                                WaitShareOf,
                                false,
                                100};

void RunLinearPanel(std::string* out, const Frame& frame, const RunPlot& plot,
                    const LinearPanel& panel) {
  Axis x_axis = TimeAxis(plot, frame);
  std::vector<LegendEntry> entries;
  const bool marked = Marked(plot);
  double top = 0;
  bool any = false, failed = false;
  for (size_t i = 0; i < plot.series.size(); i++) {
    bool shown = false;
    for (const TimePoint& p : plot.series[i].points) {
      failed = failed || (panel.failures && FailedIn(p));
      if (panel.has(p)) {
        top = std::max(top, panel.value(p));
        any = shown = true;
      }
    }
    if (shown)
      entries.push_back(
          {true, marked ? Mark::kCircle : Mark::kNone, SeriesColour(i), plot.series[i].name});
  }
  if (failed) entries.push_back({false, Mark::kCross, kFailedColour, kFailedIntervalLegend});
  RowLegend legend = LaidOut(frame, entries);
  double room = KeptFree(frame, legend);
  if (any) top = std::max(top, panel.least_top * room);
  double step = top > 0 ? NiceStep(top / room / 6) : 0.2;
  double y_max = top > 0 ? std::ceil(top / room / step) * step : 1;
  Axis y_axis = {false, 0, y_max, frame.Bottom(), frame.top};

  PanelTitle(out, frame, panel.title);
  FrameAndClip(out, frame, panel.clip_id);
  double widest = ThroughputGrid(out, frame, y_axis, step);
  TimeTicks(out, frame, x_axis);
  YLabel(out, frame, panel.y_label, widest);

  std::vector<Point> drawn;
  if (panel.failures) FailedIntervals(out, frame, x_axis, plot, true);
  const std::string line_class = std::string(panel.css_class) + "-line";
  for (size_t i = 0; i < plot.series.size(); i++) {
    const char* colour = SeriesColour(i);
    Steps steps = StepsOf(plot.series[i], marked, x_axis, y_axis, panel.has, panel.value);
    DrawSteps(out, steps, line_class.c_str(), colour, false, panel.clip_id, &drawn);
    for (const Point& at : steps.marks) Circle(out, at, panel.css_class, colour);
  }
  if (panel.failures) FailedIntervals(out, frame, x_axis, plot, false);
  FrameBorder(out, frame);
  if (!any) NoData(out, frame);
  DrawRowLegend(out, frame, legend);
}

void RunLatencyPanel(std::string* out, const Frame& frame, const RunPlot& plot) {
  Axis x_axis = TimeAxis(plot, frame);
  // One job: p50 and p99 in colours of their own, as the sweep has them;
  // several: each job's colour, p50 solid and p99 dashed.
  const bool one = plot.series.size() == 1;
  const bool marked = Marked(plot);
  double lowest = 0, highest = 0;
  bool any = false, any_p50 = false, any_p99 = false;
  std::vector<LegendEntry> entries;
  for (size_t i = 0; i < plot.series.size(); i++) {
    bool shown = false;
    for (const TimePoint& p : plot.series[i].points) {
      any_p50 = any_p50 || HasP50(p);
      any_p99 = any_p99 || HasP99(p);
      for (double v : {HasP50(p) ? p.p50_us : 0.0, HasP99(p) ? p.p99_us : 0.0}) {
        if (v <= 0) continue;
        lowest = any ? std::min(lowest, v) : v;
        highest = any ? std::max(highest, v) : v;
        any = shown = true;
      }
    }
    if (!one && shown) entries.push_back({true, Mark::kNone, SeriesColour(i), plot.series[i].name});
  }
  const char* style = "#555555";
  if (any_p50) entries.push_back({true, Mark::kNone, one ? kP50Colour : style, "p50 (median)"});
  if (any_p99) entries.push_back({true, Mark::kNone, one ? kP99Colour : style, "p99", true});
  RowLegend legend = LaidOut(frame, entries);
  // Whole decades, with room below the values and, above them, for the
  // legend.
  int first = any ? (int)std::floor(std::log10(lowest / 1.05)) : 0;
  int last = any ? (int)std::ceil(std::log10(highest * 1.05)) : 3;
  if (last <= first) last = first + 1;
  double room = KeptFree(frame, legend);
  while (any && (std::log10(highest * 1.05) - first) / (last - first) > room) last++;
  Axis y_axis = {true, first * std::log2(10.0), last * std::log2(10.0), frame.Bottom(), frame.top};

  PanelTitle(out, frame, "Latency over the run");
  FrameAndClip(out, frame, "latency-area");
  double widest = LatencyGrid(out, frame, y_axis, first, last);
  TimeTicks(out, frame, x_axis);
  YLabel(out, frame, "latency (log scale)", widest);

  std::vector<Point> drawn;
  for (size_t i = 0; i < plot.series.size(); i++) {
    const char* p50_colour = one ? kP50Colour : SeriesColour(i);
    const char* p99_colour = one ? kP99Colour : SeriesColour(i);
    Steps p99 = StepsOf(plot.series[i], marked, x_axis, y_axis, HasP99, P99Of);
    Steps p50 = StepsOf(plot.series[i], marked, x_axis, y_axis, HasP50, P50Of);
    DrawSteps(out, p99, "p99-line", p99_colour, true, "latency-area", &drawn);
    DrawSteps(out, p50, "p50-line", p50_colour, false, "latency-area", &drawn);
    for (const Point& at : p99.marks) Square(out, at, "p99", p99_colour);
    for (const Point& at : p50.marks) Circle(out, at, "p50", p50_colour);
  }
  FrameBorder(out, frame);
  if (!any) NoData(out, frame);
  DrawRowLegend(out, frame, legend);
}

std::string DocumentHead(const std::string& title, const std::string& facts,
                         const std::string& warning) {
  std::string out;
  Append(&out,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
         "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#222222\">\n",
         kSvgPlotWidth, kSvgPlotHeight, kSvgPlotWidth, kSvgPlotHeight);
  Append(&out, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", kSvgPlotWidth,
         kSvgPlotHeight);
  if (!title.empty())
    Text(&out, kSvgPlotWidth / 2.0, 28,
         "text-anchor=\"middle\" font-size=\"17\" font-weight=\"bold\"", title);
  if (!facts.empty())
    Text(&out, kSvgPlotWidth / 2.0, 48, "class=\"facts\" text-anchor=\"middle\" fill=\"#555555\"",
         facts);
  if (!warning.empty()) {
    std::string attributes =
        std::string("class=\"warning\" text-anchor=\"middle\" font-size=\"13\" ") +
        "font-weight=\"bold\" fill=\"" + kFailedColour + "\"";
    Text(&out, kSvgPlotWidth / 2.0, 66, attributes.c_str(), warning);
  }
  return out;
}

const Frame kUpperFrame = {90, 108, 780, 250};
const Frame kLowerFrame = {90, 458, 780, 250};

}  // namespace

std::string SvgRunPlotDocument(const RunPlot& plot) {
  std::string out = DocumentHead(plot.title, plot.facts, plot.warning);
  RunLinearPanel(&out, kUpperFrame, plot, kThroughputPanel);
  if (plot.waits)
    RunLinearPanel(&out, kLowerFrame, plot, kWaitPanel);
  else
    RunLatencyPanel(&out, kLowerFrame, plot);
  out += "</svg>\n";
  return out;
}

std::string SvgPlotDocument(const SweepPlot& plot) {
  std::string out = DocumentHead(plot.title, plot.facts, plot.warning);
  std::vector<Curve> curves;
  if (plot.curves.empty()) {
    Curve one = {"",           plot.rows,  false,     plot.model, kMeasuredColour,
                 kModelColour, kP50Colour, kP99Colour};
    one.model = plot.has_model;
    curves.push_back(one);
  }
  for (size_t i = 0; i < plot.curves.size(); i++) {
    const SweepCurve& c = plot.curves[i];
    const char* colour = kCurveColours[i % (sizeof kCurveColours / sizeof kCurveColours[0])];
    curves.push_back({c.name, c.rows, c.has_model, c.model, colour, colour, colour, colour});
  }
  for (Curve& curve : curves) {
    // A model that cannot be drawn is none.
    curve.model = curve.model && curve.request_model.bytes_per_second > 0 &&
                  std::isfinite(curve.request_model.bytes_per_second) &&
                  std::isfinite(curve.request_model.t0_seconds);
    // In the order of size, so that the latency lines join neighbours.
    std::stable_sort(curve.rows.begin(), curve.rows.end(), [](const PlotRow& a, const PlotRow& b) {
      return a.size_bytes < b.size_bytes;
    });
  }
  ThroughputPanel(&out, kUpperFrame, curves);
  LatencyPanel(&out, kLowerFrame, curves);
  out += "</svg>\n";
  return out;
}

bool WriteSvgPlot(FILE* stream, const SweepPlot& plot) {
  std::string document = SvgPlotDocument(plot);
  return fwrite(document.data(), 1, document.size(), stream) == document.size();
}
