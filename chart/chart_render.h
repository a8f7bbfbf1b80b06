// Draws a chart's data (chart_data.h) with cairo: into pixels for the window, into a PNG or
// SVG file for the command line. One drawing routine serves all three, so the window and
// the files show the same picture.
//
// The picture, top to bottom: the title (and the value axis's unit at the left), the plot
// with the value axis's round steps as grid lines, the x axis (hours of the day, or months of
// the year), then one legend line per direction with its colour. "In" is a filled area in
// blue #0072B2, "Out" a line in orange #E69F00: a pair that people with the common
// colour-vision deficiencies tell apart. Each point is drawn as a level stretch from its
// start to its end; a gap between points stays background.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart/chart_data.h"
#include "chart/chart_scale.h"

namespace Chart {

// The colours as 0xRRGGBB.
inline constexpr uint32_t kInColour = 0x0072B2;
inline constexpr uint32_t kOutColour = 0xE69F00;
inline constexpr uint32_t kBackgroundColour = 0xFFFFFF;

// Pixels in cairo's ARGB32 layout: rows of iStride bytes, each pixel one native-endian 32-bit
// word 0xAARRGGBB with premultiplied alpha (Qt's QImage::Format_ARGB32_Premultiplied). The
// pictures drawn here are opaque.
struct tChartImage {
  int iWidth = 0, iHeight = 0, iStride = 0;
  std::vector<unsigned char> Pixels;

  bool Empty() const { return Pixels.empty(); }
  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t Rgb(int x, int y) const;
};

// Where things go in a picture of a given size: the plot's edges in pixels, and the value
// axis chosen for the plot's height. The drawing and the tests share it.
struct tChartLayout {
  int iWidth = 0, iHeight = 0;
  double dFont = 0;  // the text size in pixels
  double dLeft = 0, dTop = 0, dRight = 0, dBottom = 0;
  double dXMax = 1;  // the data's x axis end
  tValueAxis Axis;

  // The pixel column of an x value (seconds of the day, days of the year), and the pixel
  // row of a value (clamped to the axis).
  double X(double x) const;
  double Y(double value) const;
};

// Smallest and largest picture the routines draw (larger asks are refused where taken in).
inline constexpr int kMinWidth = 200, kMinHeight = 100;
inline constexpr int kMaxWidth = 8000, kMaxHeight = 4000;

// Raises EConvertError "A chart is 200x100 to 8000x4000 pixels, not WxH" for a size out of
// those bounds.
void CheckChartSize(int width, int height);

// The layout of `chart` in a picture of width x height pixels (within the bounds above).
tChartLayout LayoutChart(const tChartData& chart, int width, int height);

// The chart drawn into pixels of width x height (within the bounds above). An empty chart
// shows its title and its sNothingToDraw text. Raises EInOutError when cairo fails (out of
// memory).
tChartImage RenderChart(const tChartData& chart, int width, int height);

// The file format a file name asks for by its extension, case ignored.
enum class tChartFileFormat { cfNone, cfPng, cfSvg };
tChartFileFormat ChartFileFormat(const std::string& fileName);

// Writes the chart as PNG or SVG by the file name's extension, width x height (within the
// bounds above), over a file that exists. Raises EInOutError naming the file for any other
// extension and when the file cannot be written (cairo's reason attached).
void WriteChartFile(const tChartData& chart, const std::string& fileName, int width, int height);

}  // namespace Chart
