/*
 * Turns a chart request into a picture for the window or a file for the command line. Both paths
 * read through ReadChart and draw only when the chart has points, else they hand back its text.
 * ChartPicture turns standard exceptions into text, while WriteChart lets them reach its caller.
 */
#include "chart/chart.h"

#include <exception>

#include "history/layout.h"
#include "support/errors.h"

namespace Chart {

tChartData ReadChart(Platform::RegistryStore& store, const tChartRequest& request) {
  // Only the year of dtDay counts here: 2017-09-18 charts all of 2017.
  if (request.Kind == tChartKind::ckYear)
    return YearChart(store, request.N, LarkspanLib::DecodeDateTime(request.dtDay).iYear, request.sDevice,
                     request.sInterface);
  return DayChart(store, request.N, request.dtDay, request.sDevice, request.sInterface);
}

tChartPicture ChartPicture(Platform::RegistryStore* store, const tChartRequest& request) {
  tChartPicture picture;
  try {
    if (!store) {
      const int iYear = LarkspanLib::DecodeDateTime(request.dtDay).iYear;
      picture.sText =
          "No samples for " + (request.Kind == tChartKind::ckYear ? History::YearKeyName(iYear)
                                                                  : History::DayKeyName(request.dtDay));
      return picture;
    }
    const tChartData chart = ReadChart(*store, request);
    // Copied before the empty test, so a year whose unreadable days left no points still says why.
    picture.Warnings = chart.Warnings;
    if (chart.Empty())
      picture.sText = chart.sNothingToDraw;
    else
      picture.Image = RenderChart(chart, request.iWidth, request.iHeight);
  } catch (const std::exception& e) {
    picture.Image = tChartImage();
    picture.sText = LarkspanLib::DescribeError(e);
  }
  return picture;
}

std::string WriteChart(Platform::RegistryStore& store, const tChartRequest& request,
                       const std::string& fileName, std::vector<std::string>* warnings) {
  if (ChartFileFormat(fileName) == tChartFileFormat::cfNone)
    throw LarkspanLib::EInOutError("Cannot write the chart file " + fileName +
                                   ": its name must end in .png or .svg");
  // Comes before the read, so a bad size raises even when the chart would be empty.
  CheckChartSize(request.iWidth, request.iHeight);
  const tChartData chart = ReadChart(store, request);
  // Replaces the caller's list, even when no file gets written.
  if (warnings) *warnings = chart.Warnings;
  if (chart.Empty()) return chart.sNothingToDraw;
  WriteChartFile(chart, fileName, request.iWidth, request.iHeight);
  return std::string();
}

}  // namespace Chart
