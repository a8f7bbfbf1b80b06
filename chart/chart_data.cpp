#include "chart/chart_data.h"

#include <algorithm>
#include <optional>

#include "history/key_values.h"
#include "history/layout.h"
#include "history/rollup.h"
#include "platform/registry.h"
#include "support/errors.h"
#include "support/text.h"

namespace Chart {

using LarkspanLib::TDateTime;

namespace {

// The figures of one direction over the points; `value` picks the direction.
template <class Value>
tChartFigures FiguresOf(const std::vector<tChartPoint>& points, Value value) {
  tChartFigures f;
  if (points.empty()) return f;
  double weighted = 0, length = 0;
  f.dMax = value(points.front());
  for (const tChartPoint& pt : points) {
    f.dMax = std::max(f.dMax, value(pt));
    weighted += value(pt) * (pt.dTo - pt.dFrom);
    length += pt.dTo - pt.dFrom;
  }
  f.dAvg = length > 0 ? weighted / length : 0;
  f.dLast = value(points.back());
  return f;
}

tChartData NewChart(tChartKind kind, const std::string& sTitle, int iYear, double dXMax, const char* sUnit) {
  tChartData chart;
  chart.Kind = kind;
  chart.sTitle = sTitle;
  chart.iYear = iYear;
  chart.dXMax = dXMax;
  chart.sUnit = sUnit;
  return chart;
}

void SetFigures(tChartData& chart) {
  chart.In = FiguresOf(chart.Points, [](const tChartPoint& pt) { return pt.dIn; });
  chart.Out = FiguresOf(chart.Points, [](const tChartPoint& pt) { return pt.dOut; });
}

// The scan of slot N's day key, when it exists; nothing is created.
std::optional<History::tDayTotals> ScanDay(Platform::TRegistry& reg, int N, TDateTime day,
                                           const std::function<void(const History::tDaySample&)>& each = {}) {
  if (!reg.OpenKey(History::DayKey(N, day), false)) return std::nullopt;
  return History::ScanDayKey(reg, each);
}

// A stored total as a number; raises EConvertError naming the value and its key.
int64_t StoredTotal(std::string_view text, int d, std::string_view suffix, const std::string& sYearKey) {
  if (!LarkspanLib::IsInt64Text(text))
    throw LarkspanLib::EConvertError("'" + std::string(text) + "' is not a valid integer value in " +
                                     History::DayName(d, suffix) + " of " + sYearKey);
  return LarkspanLib::StrToInt64(std::string(text));
}

}  // namespace

std::string ChartTitle(int N, const std::string& sDevice, const std::string& sInterface,
                       const std::string& sPeriod) {
  std::string title;
  for (const std::string* part : {&sDevice, &sInterface}) {
    if (part->empty()) continue;
    if (!title.empty()) title += "  ";
    title += *part;
  }
  if (title.empty()) title = "Slot " + std::to_string(N);
  return title + "  " + sPeriod;
}

tChartData DayChart(Platform::RegistryStore& store, int N, TDateTime day, const std::string& sDevice,
                    const std::string& sInterface) {
  const std::string sDate = History::DayKeyName(day);
  tChartData chart = NewChart(tChartKind::ckDay, ChartTitle(N, sDevice, sInterface, sDate),
                              LarkspanLib::DecodeDateTime(day).iYear, History::kSamplesPerDay, "bit/s");

  std::vector<History::tDaySample> samples;
  Platform::TRegistry reg(store);
  ScanDay(reg, N, day, [&](const History::tDaySample& s) { samples.push_back(s); });

  // The usual spacing: the median of the spaces between consecutive samples.
  std::vector<int> spacings;
  for (const History::tDaySample& s : samples)
    if (s.iPrevSample > 0) spacings.push_back(s.iSample - s.iPrevSample);
  int usual = 0;
  if (!spacings.empty()) {
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    usual = spacings[spacings.size() / 2];
  }

  for (const History::tDaySample& s : samples) {
    if (!s.bCounted) continue;
    const int seconds = s.iSample - s.iPrevSample;
    if (seconds > 2 * usual) continue;
    chart.Points.push_back({static_cast<double>(s.iPrevSample - 1), static_cast<double>(s.iSample - 1),
                            8.0 * static_cast<double>(s.iBytesIn) / seconds,
                            8.0 * static_cast<double>(s.iBytesOut) / seconds});
  }
  SetFigures(chart);
  if (chart.Empty())
    chart.sNothingToDraw = (samples.empty() ? "No samples for " : "Not enough samples for ") + sDate;
  return chart;
}

tChartData YearChart(Platform::RegistryStore& store, int N, int year, const std::string& sDevice,
                     const std::string& sInterface) {
  const std::string sYear = History::YearKeyName(year);
  const int iDays = LarkspanLib::IsLeapYear(year) ? 366 : 365;
  tChartData chart =
      NewChart(tChartKind::ckYear, ChartTitle(N, sDevice, sInterface, sYear), year, iDays, "B");

  Platform::TRegistry reg(store);
  const std::string sYearKey = History::YearKey(N, year);
  History::tNumberedValues totals;
  if (reg.OpenKey(sYearKey, false))
    totals = History::ReadNumberedValues(reg, History::tNumberForm::nfDay,
                                         {History::kBytesIn, History::kBytesOut});

  const TDateTime dtFirst = LarkspanLib::EncodeDate(year, 1, 1);
  for (int d = 1; d <= iDays; ++d) {
    const std::string_view sIn = totals.Text(d, 0), sOut = totals.Text(d, 1);
    std::optional<History::tDayTotals> day;
    if (!sIn.empty() && !sOut.empty()) {
      day = History::tDayTotals{1, 1, StoredTotal(sIn, d, History::kBytesIn, sYearKey),
                                StoredTotal(sOut, d, History::kBytesOut, sYearKey)};
      // Totals of 0 and 0 are also what the rollup stores for a day without samples.
      if (day->iBytesIn == 0 && day->iBytesOut == 0) day = ScanDay(reg, N, dtFirst + d - 1);
    } else {
      day = ScanDay(reg, N, dtFirst + d - 1);
    }
    // A day whose samples gave no delta (a single one, say) measured nothing.
    if (!day || day->iCounted == 0) continue;
    chart.Points.push_back({static_cast<double>(d - 1), static_cast<double>(d),
                            static_cast<double>(day->iBytesIn), static_cast<double>(day->iBytesOut)});
  }
  SetFigures(chart);
  if (chart.Empty()) chart.sNothingToDraw = "No samples for " + sYear;
  return chart;
}

}  // namespace Chart
