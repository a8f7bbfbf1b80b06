#include "chart/chart_data.h"

#include <algorithm>
#include <optional>

#include "history/key_values.h"
#include "history/layout.h"
#include "history/samples.h"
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

// One sample of a day as the charts take it: where it lies and the bytes since the one before.
struct tDayStep {
  int iSample = 0, iPrevSample = 0;
  bool bCounted = false;
  int64_t iBytesIn = 0, iBytesOut = 0;
};

// The name of the reading whose text does not parse: of the sample before or of this one,
// the input side first, as the walk parses them.
std::string BadReadingName(const History::tReading& r) {
  const std::pair<std::string_view, std::string> tries[] = {
      {r.PrevIn(), History::SampleName(r.PrevSample(), History::kInBytes)},
      {r.In(), History::SampleName(r.Sample(), History::kInBytes)},
      {r.PrevOut(), History::SampleName(r.PrevSample(), History::kOutBytes)},
      {r.Out(), History::SampleName(r.Sample(), History::kOutBytes)}};
  for (const auto& [text, name] : tries)
    if (!LarkspanLib::IsInt64Text(text)) return name;
  return History::SampleName(r.Sample(), History::kInBytes);
}

// The walk of slot N's day key, when it exists (nothing is created): the totals, and each
// sample into `steps` when given. Raises EConvertError naming the value and the key for a
// reading that is not a decimal integer, and what the walk raises.
std::optional<History::tDayTotals> WalkDay(Platform::TRegistry& reg, int N, TDateTime day,
                                           std::vector<tDayStep>* steps = nullptr) {
  const std::string sKey = History::DayKey(N, day);
  if (!reg.OpenKey(sKey, false)) return std::nullopt;
  return History::WalkDaySamples(reg, [&](const History::tReading& r) {
    tDayStep step{r.Sample(), r.PrevSample(), r.Counted()};
    if (step.bCounted) {
      try {
        step.iBytesIn = r.DeltaIn();
        step.iBytesOut = r.DeltaOut();
      } catch (const LarkspanLib::EConvertError& e) {
        throw LarkspanLib::EConvertError(std::string(e.what()) + " in " + BadReadingName(r) + " of " + sKey);
      }
    }
    if (steps) steps->push_back(step);
  });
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

  std::vector<tDayStep> samples;
  Platform::TRegistry reg(store);
  WalkDay(reg, N, day, &samples);

  // The usual spacing: the median of the spaces between consecutive samples.
  std::vector<int> spacings;
  for (const tDayStep& s : samples)
    if (s.iPrevSample > 0) spacings.push_back(s.iSample - s.iPrevSample);
  int usual = 0;
  if (!spacings.empty()) {
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    usual = spacings[spacings.size() / 2];
  }

  for (const tDayStep& s : samples) {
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
    // A day that cannot be read is a gap with a warning; the rest of the year is drawn.
    std::optional<History::tDayTotals> day;
    try {
      const std::string_view sIn = totals.Text(d, 0), sOut = totals.Text(d, 1);
      if (!sIn.empty() && !sOut.empty()) {
        const std::string sInName = History::DayName(d, History::kBytesIn);
        const std::string sOutName = History::DayName(d, History::kBytesOut);
        day = History::tDayTotals{1, 1, History::ParseStoredTotal(sIn, sInName, sYearKey),
                                  History::ParseStoredTotal(sOut, sOutName, sYearKey)};
        if (day->iBytesIn < 0 || day->iBytesOut < 0) {
          chart.Warnings.push_back("the total " + std::string(day->iBytesIn < 0 ? sIn : sOut) + " in " +
                                   (day->iBytesIn < 0 ? sInName : sOutName) + " of " + sYearKey +
                                   " is negative: day " + History::DayKeyName(dtFirst + d - 1) +
                                   " is left out");
          continue;
        }
        // Totals of 0 and 0 are also what the rollup stores for a day without samples.
        if (day->iBytesIn == 0 && day->iBytesOut == 0) day = WalkDay(reg, N, dtFirst + d - 1);
      } else {
        day = WalkDay(reg, N, dtFirst + d - 1);
      }
    } catch (const LarkspanLib::ELarkspanError& e) {
      chart.Warnings.push_back(std::string(e.what()) + ": day " + History::DayKeyName(dtFirst + d - 1) +
                               " is left out");
      continue;
    }
    // A day whose samples gave no delta (a single one, say) measured nothing; a negative sum
    // of deltas (texts far outside a counter's range) is no traffic either.
    if (!day || day->iCounted == 0) continue;
    if (day->iBytesIn < 0 || day->iBytesOut < 0) {
      chart.Warnings.push_back("the samples of " + History::DayKey(N, dtFirst + d - 1) +
                               " add up to a negative total: the day is left out");
      continue;
    }
    chart.Points.push_back({static_cast<double>(d - 1), static_cast<double>(d),
                            static_cast<double>(day->iBytesIn), static_cast<double>(day->iBytesOut)});
  }
  SetFigures(chart);
  if (chart.Empty()) chart.sNothingToDraw = "No samples for " + sYear;
  return chart;
}

}  // namespace Chart
