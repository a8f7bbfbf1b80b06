// The charts as the front ends ask for them: the window's picture for its chart band, and
// the command line's file. Each front end calls one of these and shows what it gives.
#pragma once

#include <string>
#include <vector>

#include "chart/chart_data.h"
#include "chart/chart_render.h"
#include "support/datetime.h"

namespace Platform {
class RegistryStore;
}

namespace Chart {

inline constexpr int kDefaultWidth = 800, kDefaultHeight = 250;

// Which chart of which slot, named how, and how large.
struct tChartRequest {
  int N = 1;  // the slot, 1..5
  tChartKind Kind = tChartKind::ckDay;
  LarkspanLib::TDateTime dtDay = 0;  // the day charted, or a day of the year charted
  std::string sDevice, sInterface;   // for the title only
  int iWidth = kDefaultWidth, iHeight = kDefaultHeight;
};

// DayChart or YearChart of the request. Raises what those raise.
tChartData ReadChart(Platform::RegistryStore& store, const tChartRequest& request);

// What the window shows in its chart band: the picture, or a text in its place.
struct tChartPicture {
  tChartImage Image;                  // empty when sText is set
  std::string sText;                  // "No samples for 2017-09-18", or why the chart cannot be drawn
  std::vector<std::string> Warnings;  // the chart's Warnings: what was left out and why
};

// The window's chart: reads the history once (no store: nothing to read) and draws it at
// the request's size. Raises nothing: this is the chart band's catch point, so that a value
// in the history that cannot be read leaves its message in the band, "<message> (<class>)",
// instead of a message box on every tick.
tChartPicture ChartPicture(Platform::RegistryStore* store, const tChartRequest& request);

// The command line's chart: writes it into fileName as PNG or SVG by its extension and
// returns "", or returns the chart's sNothingToDraw and writes no file. Raises EInOutError
// for a file name without .png or .svg (before reading anything) and for a file that cannot
// be written, EConvertError for a size out of bounds, and what ReadChart raises. The chart's
// Warnings go into `warnings` when given.
std::string WriteChart(Platform::RegistryStore& store, const tChartRequest& request,
                       const std::string& fileName, std::vector<std::string>* warnings = nullptr);

}  // namespace Chart
