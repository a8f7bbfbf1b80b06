/*
 * Draws a chart with cairo into pixels in memory, or as a PNG or SVG stream into a file. Draw asks
 * LayoutOn for the plot's edges and value axis, then passes that layout to the steps for title,
 * grid, data, axes and legend; later steps paint over earlier ones. They share one cairo context
 * whose font, colour and line width persist, so a step sets what it needs before it measures or
 * draws. An error inside cairo sticks to the context, and DrawOn looks for it once, after the
 * drawing.
 */
#include "chart/chart_render.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/datetime.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace Chart {

namespace {

constexpr uint32_t kTextColour = 0x202020;
constexpr uint32_t kMutedTextColour = 0x606060;
constexpr uint32_t kAxisColour = 0x707070;
constexpr uint32_t kGridColour = 0xE3E3E3;
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr double kPad = 4;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using tSurface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using tContext = std::unique_ptr<cairo_t, ContextFree>;

void SetColour(cairo_t* cr, uint32_t rgb) {
  // cairo wants each channel from 0 to 1: 0x0072B2 becomes 0, 114/255 and 178/255.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// cairo takes UTF-8 and stops drawing at the first text that is not; names come from the
// store in the locale's encoding, so any byte that does not begin a valid sequence becomes "?".
std::string Utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte (0x80 to 0xBF) matches no case and gets 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length test must precede the loop below, which reads up to text[i + n - 1]. 0xC0 and
    // 0xC1 could only begin overlong forms, and 0xF5 to 0xF7 only code points past U+10FFFF.
    bool ok = n > 0 && i + n <= text.size() && !(n == 2 && c < 0xC2) && !(n == 4 && c > 0xF4);
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (c < 0x20 && c != 0) ok = false;  // control characters draw as boxes
    if (ok) {
      out.append(text, i, n);
      i += n;
    } else {
      // Only one byte is replaced and the scan resumes at the next, so good text after a bad byte
      // survives: the bytes E9 61 62 give "?ab", not a single "?".
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

void UseFont(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// Measures with the font selected at the moment, so UseFont must come first. It is the advance of
// the same converted text that ShowText draws, so positions worked out from it fit the drawing.
double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, Utf8(text).c_str(), &e);
  return e.x_advance;
}

void ShowText(cairo_t* cr, double x, double baseline, const std::string& text) {
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, Utf8(text).c_str());
}

// Rounded to whole pixels: a 12 pixel font gives 16.2, so 16.
double LineHeight(double font) { return std::round(font * 1.35); }

// The text of an x label, and where it stands (an x value of the data).
struct tXLabel {
  double dAt;
  std::string sText;
};

// The hours labelled: every 1, 2, 3, 4, 6 or 12 hours, the fewest that leave room between
// labels. Ticks stand at every hour.
std::vector<tXLabel> HourLabels(cairo_t* cr, const tChartLayout& L) {
  const double perHour = (L.dRight - L.dLeft) / 24;
  // Room for the widest form of a label plus one text size of space. The caller must have selected
  // the regular font.
  const double need = TextWidth(cr, "00:00") + L.dFont;
  // Stays at 12 when no step is wide enough. With 25 pixels per hour and a need of 45, step 1
  // fails and step 2 (50 pixels) is taken. Each step divides 24, so the last label is "24:00"
  // whatever the step.
  int every = 12;
  for (int step : {1, 2, 3, 4, 6, 12}) {
    if (perHour * step >= need) {
      every = step;
      break;
    }
  }
  std::vector<tXLabel> labels;
  for (int h = 0; h <= 24; h += every) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:00", h);
    labels.push_back({h * 3600.0, text});
  }
  return labels;
}

// The first day of each month as an x value (days of the year from 0), and the year's end.
std::vector<double> MonthStarts(int year) {
  // Ends up with 13 entries, so that month m, counted from 0, spans starts[m] to starts[m + 1],
  // December included.
  std::vector<double> starts;
  double day = 0;
  for (int m = 1; m <= 12; ++m) {
    starts.push_back(day);
    day += LarkspanLib::DaysInMonth(year, m);
  }
  starts.push_back(day);
  return starts;
}

// The order matters: the font size follows from the height, the top and bottom edges from the
// font, the number of axis steps from those edges, and the left edge from the widest label of the
// axis so chosen.
tChartLayout LayoutOn(cairo_t* cr, const tChartData& chart, int width, int height) {
  tChartLayout L;
  L.iWidth = width;
  L.iHeight = height;
  L.dFont = std::clamp(height / 22.0, 9.0, 14.0);
  // X() divides by this, so an end of 0 or less is replaced by 1.
  L.dXMax = chart.dXMax > 0 ? chart.dXMax : 1;
  const double lh = LineHeight(L.dFont);
  UseFont(cr, L.dFont);

  L.dTop = std::round(kPad + lh + L.dFont / 2);
  // Leaves three text lines below the plot: one for the x labels and two for the legend.
  L.dBottom = std::round(height - kPad - 3 * lh - 3);
  const int steps = std::clamp(static_cast<int>((L.dBottom - L.dTop) / (1.6 * lh)), 1, 5);
  // Both directions share one axis, so their heights can be compared.
  L.Axis = ValueAxis(std::max(chart.In.dMax, chart.Out.dMax), steps, chart.sUnit);

  // The unit stands in the title's line, above the plot, and may reach over its left edge; hence
  // only half its width counts here.
  double labels = TextWidth(cr, L.Axis.sUnit) / 2;
  for (const std::string& label : L.Axis.Labels) labels = std::max(labels, TextWidth(cr, label));
  L.dLeft = std::round(kPad + labels + 5);
  // In a day chart "24:00" is centred on the right edge, so half of it sticks out. Month names sit
  // inside their months and need no such room.
  const double lastLabel = chart.Kind == tChartKind::ckDay ? TextWidth(cr, "24:00") / 2 : 0;
  L.dRight = std::round(width - kPad - std::max(lastLabel, 4.0));
  return L;
}

void DrawTitle(cairo_t* cr, const tChartData& chart, const tChartLayout& L) {
  const double lh = LineHeight(L.dFont);
  UseFont(cr, L.dFont, true);
  SetColour(cr, kTextColour);
  const double w = TextWidth(cr, chart.sTitle);
  // Centred over the plot, not the picture; a title too wide for that starts at the left margin.
  const double x = std::max(kPad, (L.dLeft + L.dRight - w) / 2);
  ShowText(cr, x, kPad + lh - L.dFont * 0.3, chart.sTitle);
}

void DrawGrid(cairo_t* cr, const tChartData& chart, const tChartLayout& L,
              const std::vector<double>& xLines) {
  SetColour(cr, kGridColour);
  cairo_set_line_width(cr, 1);
  // Starts at 1 because tick 0 lies on the x axis, which DrawAxes draws.
  for (size_t i = 1; i < L.Axis.Ticks.size(); ++i) {
    // cairo centres a line on its coordinate. Half a pixel off the whole number, a line of width 1
    // fills one pixel row instead of blurring over two.
    const double y = std::floor(L.Y(L.Axis.Ticks[i])) + 0.5;
    cairo_move_to(cr, L.dLeft, y);
    cairo_line_to(cr, L.dRight, y);
  }
  for (double at : xLines) {
    if (at <= 0 || at >= chart.dXMax) continue;
    const double x = std::floor(L.X(at)) + 0.5;
    cairo_move_to(cr, x, L.dTop);
    cairo_line_to(cr, x, L.dBottom);
  }
  cairo_stroke(cr);
}

// Calls run(first, last) for each run of points that follow each other without a gap.
template <class Run>
void ForEachRun(const std::vector<tChartPoint>& points, Run run) {
  // Points 0-300, 300-600 and 900-1200 give run(0, 1) and run(2, 2). Without points the loop never
  // starts and run is not called.
  size_t first = 0;
  for (size_t i = 1; i <= points.size(); ++i) {
    // The end test comes first, so points[points.size()] is never read; that extra round closes
    // the last run. The comparison is exact: neighbours join only if one's end equals the other's
    // start to the last bit.
    if (i == points.size() || points[i].dFrom != points[i - 1].dTo) {
      run(first, i - 1);
      first = i;
    }
  }
}

void DrawData(cairo_t* cr, const tChartData& chart, const tChartLayout& L) {
  const std::vector<tChartPoint>& pts = chart.Points;
  if (pts.empty()) return;
  // The clip cuts off whatever lies outside the plot, since X() does not clamp. The restore at the
  // end lifts it again; otherwise the axis and legend drawn later would be cut away too.
  cairo_save(cr);
  cairo_rectangle(cr, L.dLeft, L.dTop, L.dRight - L.dLeft, L.dBottom - L.dTop);
  cairo_clip(cr);

  // In: a filled area, level over each point's stretch.
  ForEachRun(pts, [&](size_t a, size_t b) {
    // Each run is a closed shape of its own standing on the bottom edge, so a gap stays unfilled.
    // The runs gather in one path and are filled together below.
    cairo_move_to(cr, L.X(pts[a].dFrom), L.dBottom);
    for (size_t i = a; i <= b; ++i) {
      cairo_line_to(cr, L.X(pts[i].dFrom), L.Y(pts[i].dIn));
      cairo_line_to(cr, L.X(pts[i].dTo), L.Y(pts[i].dIn));
    }
    cairo_line_to(cr, L.X(pts[b].dTo), L.dBottom);
    cairo_close_path(cr);
  });
  SetColour(cr, kInColour);
  // Filling also empties the path, so the Out line starts from a clean one. Out comes second so
  // that the area does not cover it.
  cairo_fill(cr);

  // Out: a line, level over each point's stretch, upright between stretches.
  ForEachRun(pts, [&](size_t a, size_t b) {
    cairo_move_to(cr, L.X(pts[a].dFrom), L.Y(pts[a].dOut));
    for (size_t i = a; i <= b; ++i) {
      cairo_line_to(cr, L.X(pts[i].dFrom), L.Y(pts[i].dOut));
      cairo_line_to(cr, L.X(pts[i].dTo), L.Y(pts[i].dOut));
    }
  });
  SetColour(cr, kOutColour);
  // Grows with the text: 1.5 pixels at font 9, 2 at font 14.
  cairo_set_line_width(cr, std::max(1.5, L.dFont / 7));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void DrawAxes(cairo_t* cr, const tChartLayout& L, const std::vector<double>& ticks,
              const std::vector<tXLabel>& labels) {
  SetColour(cr, kAxisColour);
  cairo_set_line_width(cr, 1);
  // The axis lines lie half a pixel outside the plot, in the pixel column and row next to it, so
  // they cover no data.
  cairo_move_to(cr, L.dLeft - 0.5, L.dTop);
  cairo_line_to(cr, L.dLeft - 0.5, L.dBottom + 0.5);
  cairo_line_to(cr, L.dRight, L.dBottom + 0.5);
  for (double at : ticks) {
    const double x = std::floor(L.X(at)) + 0.5;
    cairo_move_to(cr, x, L.dBottom + 1);
    cairo_line_to(cr, x, L.dBottom + 4);
  }
  cairo_stroke(cr);

  UseFont(cr, L.dFont);
  SetColour(cr, kTextColour);
  const double shift = L.dFont * 0.35;  // from a text's baseline to the middle of its digits
  for (size_t i = 0; i < L.Axis.Ticks.size(); ++i) {
    const double w = TextWidth(cr, L.Axis.Labels[i]);
    ShowText(cr, L.dLeft - 5 - w, L.Y(L.Axis.Ticks[i]) + shift, L.Axis.Labels[i]);
  }
  SetColour(cr, kMutedTextColour);
  ShowText(cr, kPad, kPad + LineHeight(L.dFont) - L.dFont * 0.3, L.Axis.sUnit);

  SetColour(cr, kTextColour);
  const double baseline = L.dBottom + 3 + LineHeight(L.dFont) - L.dFont * 0.2;
  for (const tXLabel& label : labels) {
    const double w = TextWidth(cr, label.sText);
    // Centres the label on its x value, but moves it inward where it would pass the picture's
    // edge.
    const double x = std::clamp(L.X(label.dAt) - w / 2, 0.0, L.iWidth - w);
    ShowText(cr, x, baseline, label.sText);
  }
}

void DrawLegend(cairo_t* cr, const tChartData& chart, const tChartLayout& L) {
  const double lh = LineHeight(L.dFont);
  UseFont(cr, L.dFont);
  const double swatch = L.dFont * 1.3;
  // Uses the room LayoutOn left: at height 264 the plot ends at 209 and a line is 16, so the
  // baselines are 244 and 260, the last one kPad above the picture's edge.
  double baseline = L.dBottom + 3 + 2 * lh;
  const struct {
    const char* sName;
    const tChartFigures& Figures;
    uint32_t Colour;
    bool bArea;
  } rows[] = {{"In", chart.In, kInColour, true}, {"Out", chart.Out, kOutColour, false}};
  for (const auto& row : rows) {
    SetColour(cr, row.Colour);
    // The swatch has the form of the data it stands for, a filled box for In and a stroke for Out.
    if (row.bArea) {
      cairo_rectangle(cr, L.dLeft, baseline - L.dFont * 0.75, swatch, L.dFont * 0.75);
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, std::max(2.0, L.dFont / 5));
      cairo_move_to(cr, L.dLeft, baseline - L.dFont * 0.37);
      cairo_line_to(cr, L.dLeft + swatch, baseline - L.dFont * 0.37);
      cairo_stroke(cr);
    }
    SetColour(cr, kTextColour);
    ShowText(cr, L.dLeft + swatch + L.dFont * 0.5, baseline, LegendLine(row.sName, row.Figures, chart.sUnit));
    baseline += lh;
  }
}

void DrawNothing(cairo_t* cr, const tChartData& chart, const tChartLayout& L) {
  UseFont(cr, L.dFont * 1.2);
  SetColour(cr, kMutedTextColour);
  const double w = TextWidth(cr, chart.sNothingToDraw);
  ShowText(cr, std::max(kPad, (L.iWidth - w) / 2), L.iHeight / 2.0 + L.dFont * 0.4, chart.sNothingToDraw);
}

void Draw(cairo_t* cr, const tChartData& chart, int width, int height) {
  const tChartLayout L = LayoutOn(cr, chart, width, height);
  // Painted first and over the whole surface, which makes each pixel opaque.
  SetColour(cr, kBackgroundColour);
  cairo_paint(cr);
  DrawTitle(cr, chart, L);
  if (chart.Empty()) {
    DrawNothing(cr, chart, L);
    return;
  }
  std::vector<double> ticks, gridLines;
  std::vector<tXLabel> labels;
  if (chart.Kind == tChartKind::ckDay) {
    // DrawTitle left the bold font selected, and HourLabels measures with the current one.
    UseFont(cr, L.dFont);
    labels = HourLabels(cr, L);
    for (int h = 0; h <= 24; ++h) ticks.push_back(h * 3600.0);
    for (const tXLabel& label : labels) gridLines.push_back(label.dAt);
  } else {
    ticks = MonthStarts(chart.iYear);
    gridLines = ticks;
    // A name stands in the middle of its month: January, 0 to 31, gets 15.5.
    for (int m = 0; m < 12; ++m) labels.push_back({(ticks[m] + ticks[m + 1]) / 2, kMonthNames[m]});
  }
  DrawGrid(cr, chart, L, gridLines);
  DrawData(cr, chart, L);
  DrawAxes(cr, L, ticks, labels);
  DrawLegend(cr, chart, L);
}

}  // namespace

void CheckChartSize(int width, int height) {
  if (width < kMinWidth || width > kMaxWidth || height < kMinHeight || height > kMaxHeight)
    throw LarkspanLib::EConvertError("A chart is " + std::to_string(kMinWidth) + "x" +
                                     std::to_string(kMinHeight) + " to " + std::to_string(kMaxWidth) + "x" +
                                     std::to_string(kMaxHeight) + " pixels, not " + std::to_string(width) +
                                     "x" + std::to_string(height));
}

namespace {

void CheckStatus(cairo_status_t status, const std::string& what) {
  if (status != CAIRO_STATUS_SUCCESS)
    throw LarkspanLib::EInOutError(what + ": " + cairo_status_to_string(status));
}

tSurface ImageSurface(int width, int height) {
  // On failure cairo returns a surface in an error state rather than null, so the status has to be
  // asked for.
  tSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  CheckStatus(cairo_surface_status(surface.get()), "Cannot draw a chart");
  return surface;
}

// Draws onto a surface and checks that cairo did so.
void DrawOn(cairo_surface_t* surface, const tChartData& chart, int width, int height,
            const std::string& what) {
  tContext cr(cairo_create(surface));
  Draw(cr.get(), chart, width, height);
  CheckStatus(cairo_status(cr.get()), what);
}

// Where cairo's stream goes: the file writer, whose error is kept for after cairo returns
// (an exception must not pass through cairo's C frames).
struct tFileSink {
  LarkspanLib::FileWriter& writer;
  std::string sError;
};
cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<tFileSink*>(closure);
  // After a first failure nothing more is written, and the first error text is the one kept.
  if (!sink->sError.empty()) return CAIRO_STATUS_WRITE_ERROR;
  try {
    sink->writer.Write(std::string_view(reinterpret_cast<const char*>(data), length));
  } catch (const std::exception& e) {
    sink->sError = e.what();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

uint32_t tChartImage::Rgb(int x, int y) const {
  uint32_t word;
  // Rows are iStride bytes apart, which may be more than four times the width. The caller must
  // pass x and y inside the picture; they are not checked.
  std::memcpy(&word, Pixels.data() + static_cast<size_t>(y) * iStride + static_cast<size_t>(x) * 4, 4);
  return word & 0xFFFFFF;
}

double tChartLayout::X(double x) const { return dLeft + x / dXMax * (dRight - dLeft); }

// Pixel rows count downwards, so a larger value is subtracted from the bottom edge. Axis.dTop is a
// value and dTop a pixel row: with an axis to 10 and a plot from 26 to 226, the value 2.5 lands on
// row 176.
double tChartLayout::Y(double value) const {
  const double v = std::clamp(value, 0.0, Axis.dTop);
  return dBottom - v / Axis.dTop * (dBottom - dTop);
}

tChartLayout LayoutChart(const tChartData& chart, int width, int height) {
  CheckChartSize(width, height);
  // Text can only be measured through a cairo context, so a one-pixel surface serves to carry one;
  // nothing is drawn on it.
  tSurface scratch = ImageSurface(1, 1);
  tContext cr(cairo_create(scratch.get()));
  return LayoutOn(cr.get(), chart, width, height);
}

tChartImage RenderChart(const tChartData& chart, int width, int height) {
  CheckChartSize(width, height);
  tSurface surface = ImageSurface(width, height);
  DrawOn(surface.get(), chart, width, height, "Cannot draw a chart");
  // cairo must finish pending drawing before the pixel memory is read directly. The pixels are
  // then copied, because that memory goes away with the surface.
  cairo_surface_flush(surface.get());
  tChartImage image;
  image.iWidth = width;
  image.iHeight = height;
  image.iStride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  image.Pixels.assign(data, data + static_cast<size_t>(image.iStride) * height);
  return image;
}

tChartFileFormat ChartFileFormat(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.rfind('/');
  // A dot before the last slash belongs to a directory: "out.d/chart" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return tChartFileFormat::cfNone;
  const std::string ext = LarkspanLib::LowerCase(std::string_view(fileName).substr(dot));
  if (ext == ".png") return tChartFileFormat::cfPng;
  if (ext == ".svg") return tChartFileFormat::cfSvg;
  return tChartFileFormat::cfNone;
}

void WriteChartFile(const tChartData& chart, const std::string& fileName, int width, int height) {
  const tChartFileFormat format = ChartFileFormat(fileName);
  if (format == tChartFileFormat::cfNone)
    throw LarkspanLib::EInOutError("Cannot write the chart file " + fileName +
                                   ": its name must end in .png or .svg");
  // Name and size are checked before the writer is created, so a refused request does not touch
  // the file.
  CheckChartSize(width, height);
  const std::string what = "Cannot write the chart file " + fileName;

  // A new file renamed over the old one only when whole: nothing half written stays behind.
  LarkspanLib::FileWriter writer(fileName, LarkspanLib::tWriteMode::wmReplace);
  // Declared before the surfaces so that it outlives them: cairo holds its address and may call
  // WriteToSink until the surface is finished.
  tFileSink sink{writer, {}};
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (format == tChartFileFormat::cfPng) {
    tSurface surface = ImageSurface(width, height);
    DrawOn(surface.get(), chart, width, height, what);
    status = cairo_surface_write_to_png_stream(surface.get(), WriteToSink, &sink);
  } else {
    tSurface surface(cairo_svg_surface_create_for_stream(WriteToSink, &sink, width, height));
    CheckStatus(cairo_surface_status(surface.get()), what);
    DrawOn(surface.get(), chart, width, height, what);
    // An SVG stream is complete only once the surface is finished, and only then does the status
    // cover its last writes.
    cairo_surface_finish(surface.get());
    status = cairo_surface_status(surface.get());
  }
  // Comes before cairo's status, which would report just a write error and hide the writer's own
  // reason.
  if (!sink.sError.empty()) throw LarkspanLib::EInOutError(sink.sError);
  if (status != CAIRO_STATUS_SUCCESS)
    throw LarkspanLib::EInOutError(what + ": " + cairo_status_to_string(status));
  writer.Commit();
}

}  // namespace Chart
