// The charts' figures, without pixels: the numbers and the axis as shown, the day chart's
// rates and legend from known samples, the year chart's days against the rollup.
#include "chart/chart_data.h"

#include <gtest/gtest.h>

#include "chart/chart.h"
#include "chart/chart_scale.h"
#include "chart_fixture.h"
#include "history/rollup.h"
#include "support/errors.h"

using namespace Chart;
using namespace ChartTest;
using LarkspanLib::EncodeDate;
using LarkspanLib::TDateTime;

namespace {

const TDateTime kDay = EncodeDate(2017, 9, 18);

TEST(ChartScale, FormatSITable) {
  struct Row {
    const char* name;
    double value;
    const char* unit;
    const char* text;
  };
  const Row rows[] = {
      {"mega, three digits", 9810000, "bit/s", "9.81 Mbit/s"},
      {"a trailing zero stays", 2100000, "bit/s", "2.10 Mbit/s"},
      {"tens", 42400, "bit/s", "42.4 kbit/s"},
      {"hundreds", 123456, "bit/s", "123 kbit/s"},
      {"rounds up into the next prefix", 999600, "B", "1.00 MB"},
      {"no prefix", 12.345, "bit/s", "12.3 bit/s"},
      {"below one", 0.5, "bit/s", "0.50 bit/s"},
      {"zero", 0, "bit/s", "0 bit/s"},
      {"giga bytes", 108e9, "B", "108 GB"},
      {"tera is the last prefix", 5.5e15, "B", "5500 TB"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatSI(r.value, r.unit), r.text) << r.name;
  EXPECT_EQ(LegendLine("In", {9.81e6, 2.1e6, 3.02e6}, "bit/s"),
            "In  max 9.81 Mbit/s  avg 2.10 Mbit/s  last 3.02 Mbit/s");
}

TEST(ChartScale, ValueAxisTable) {
  struct Row {
    const char* name;
    double max;
    int steps;
    const char* unit;
    double top;
    std::vector<std::string> labels;
  };
  const Row rows[] = {
      {"9.8 Mbit/s", 9.8e6, 5, "Mbit/s", 10e6, {"0", "2", "4", "6", "8", "10"}},
      {"steps of 2.5", 9.8e6, 4, "Mbit/s", 10e6, {"0", "2.5", "5", "7.5", "10"}},
      {"exactly on a step", 10e6, 5, "Mbit/s", 10e6, {"0", "2", "4", "6", "8", "10"}},
      {"below a kilo", 730, 4, "bit/s", 800, {"0", "200", "400", "600", "800"}},
      {"the prefix of the top", 816e3, 2, "Mbit/s", 1e6, {"0", "0.5", "1"}},
      {"giga", 1.5e9, 3, "Gbit/s", 1.5e9, {"0", "0.5", "1", "1.5"}},
      {"nothing to show", 0, 5, "bit/s", 1, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
  };
  for (const Row& r : rows) {
    const tValueAxis axis = ValueAxis(r.max, r.steps, "bit/s");
    EXPECT_EQ(axis.sUnit, r.unit) << r.name;
    EXPECT_DOUBLE_EQ(axis.dTop, r.top) << r.name;
    EXPECT_EQ(axis.Labels, r.labels) << r.name;
    EXPECT_GE(axis.dTop, r.max) << r.name;
  }
}

class DayChartTest : public ChartFixture {};

// Ten stretches of 300 s whose in-rates are at most 9.81, on average 2.10 and at the end
// 3.02 Mbit/s, the in-counter wrapping on the way; and one of an hour, after which the
// counters moved at 50 Mbit/s. The hour is more than twice the usual 300 s: a gap, no
// rate drawn and none in the legend.
TEST_F(DayChartTest, LegendFiguresAreThoseOfTheSamples) {
  const std::vector<tStep> steps = Join({
      {{300, 9.81e6, 1e6}},
      Steady(4, 1.02125e6, 0.5e6),
      {{3600, 50e6, 50e6}},
      Steady(4, 1.02125e6, 0.5e6),
      {{300, 3.02e6, 2e6}},
  });
  FillDay(1, kDay, FromRates(8 * 3600, 4294000000, 1000, steps));

  const tChartData chart = DayChart(*store, 1, kDay, "sw1.example.net", "gi5/34");
  EXPECT_EQ(chart.sTitle, "sw1.example.net  gi5/34  2017-09-18");
  EXPECT_EQ(LegendLine("In", chart.In, chart.sUnit),
            "In  max 9.81 Mbit/s  avg 2.10 Mbit/s  last 3.02 Mbit/s");
  EXPECT_DOUBLE_EQ(chart.In.dMax, 9.81e6);
  EXPECT_NEAR(chart.In.dAvg, 2.1e6, 1e-3);
  EXPECT_DOUBLE_EQ(chart.In.dLast, 3.02e6);
  EXPECT_DOUBLE_EQ(chart.Out.dMax, 2e6);
  EXPECT_NEAR(chart.Out.dAvg, (1e6 + 8 * 0.5e6 + 2e6) / 10, 1e-3);
  EXPECT_DOUBLE_EQ(chart.Out.dLast, 2e6);

  // The points: five stretches, the hour left out, then five more.
  ASSERT_EQ(chart.Points.size(), 10u);
  EXPECT_DOUBLE_EQ(chart.Points[0].dFrom, 8 * 3600);
  EXPECT_DOUBLE_EQ(chart.Points[4].dTo, 8 * 3600 + 1500);
  EXPECT_DOUBLE_EQ(chart.Points[5].dFrom, 8 * 3600 + 1500 + 3600);
}

// The counter rules the rollup applies, as rates of one stretch of 300 s.
TEST_F(DayChartTest, CounterRulesTable) {
  struct Row {
    const char* name;
    std::vector<tSample> samples;
    std::vector<double> in;  // the in-rate of each point
  };
  const Row rows[] = {
      {"a 32-bit wrap is traffic", {{0, 4294967000, 5}, {300, 200, 5}}, {496 * 8 / 300.0}},
      {"4294967295 then 0 is one byte", {{0, 4294967295, 5}, {300, 0, 5}}, {8 / 300.0}},
      {"a cleared 64-bit counter counts what came since",
       {{0, 6000000000, 5}, {300, 1500, 5}},
       {1500 * 8 / 300.0}},
      {"a previous reading 0 is no base", {{0, 0, 5}, {300, 750, 5}, {600, 1500, 5}}, {20}},
      {"a previous out-reading 0 is no base for in either",
       {{0, 100, 0}, {300, 850, 5}, {600, 1600, 5}},
       {20}},
      {"sample numbers far apart but usual", {{0, 100, 5}, {7200, 1000, 5}, {14400, 1900, 5}}, {1, 1}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const TDateTime day = kDay + i;  // a day of its own
    FillDay(1, day, r.samples);
    const tChartData chart = DayChart(*store, 1, day, "", "");
    ASSERT_EQ(chart.Points.size(), r.in.size()) << r.name;
    for (size_t k = 0; k < r.in.size(); ++k)
      EXPECT_NEAR(chart.Points[k].dIn, r.in[k], 1e-9) << r.name << " #" << k;
  }
}

TEST_F(DayChartTest, NothingToDrawTable) {
  FillDay(1, kDay, {{3600, 100, 100}});
  MakeKey(History::DayKey(2, kDay));
  struct Row {
    const char* name;
    int N;
    const char* text;
  };
  const Row rows[] = {
      {"one sample gives no rate", 1, "Not enough samples for 2017-09-18"},
      {"an empty day key", 2, "No samples for 2017-09-18"},
      {"no day key", 3, "No samples for 2017-09-18"},
  };
  for (const Row& r : rows) {
    const tChartData chart = DayChart(*store, r.N, kDay, "", "");
    EXPECT_TRUE(chart.Empty()) << r.name;
    EXPECT_EQ(chart.sNothingToDraw, r.text) << r.name;
    EXPECT_EQ(chart.sTitle, "Slot " + std::to_string(r.N) + "  2017-09-18") << r.name;
  }
  EXPECT_FALSE(KeyExists(History::DayKey(3, kDay))) << "the chart creates no key";
}

class YearChartTest : public ChartFixture {};

// Each kind of day of the year, then the rollup of the days computed from samples: the
// chart's day equals what the rollup stores, and drawing the chart wrote nothing.
TEST_F(YearChartTest, ADaysBarIsThatDaysRollup) {
  const TDateTime kSamplesOnly = EncodeDate(2017, 3, 1), kStored = EncodeDate(2017, 3, 2),
                  kZeroNoSamples = EncodeDate(2017, 3, 3), kZeroQuiet = EncodeDate(2017, 3, 4),
                  kHalfStored = EncodeDate(2017, 3, 5), kOneSample = EncodeDate(2017, 3, 6),
                  kLast = EncodeDate(2017, 12, 31);
  FillDay(2, kSamplesOnly, FromRates(0, 4294000000, 500, Steady(287, 1e6, 2e5)));
  FillDay(2, kStored, FromRates(0, 1000, 1000, Steady(10, 1e6, 1e6)));  // not read: totals stored
  PutTotals(2, kStored, "5000000000", "2000000000");
  PutTotals(2, kZeroNoSamples, "0", "0");  // as the rollup stores for a day it found empty
  MakeKey(History::DayKey(2, kZeroNoSamples));
  FillDay(2, kZeroQuiet, {{0, 7, 7}, {300, 7, 7}});
  PutTotals(2, kZeroQuiet, "0", "0");
  FillDay(2, kHalfStored, FromRates(0, 0, 0, Steady(3, 8e3, 16e3)));  // the first sample is no base
  PutTotals(2, kHalfStored, "123", "");
  FillDay(2, kOneSample, {{3600, 100, 100}});  // a day that has just begun: nothing measured yet
  FillDay(2, kLast, FromRates(600, 10, 10, Steady(2, 8, 8)));
  const HistoryTest::tHive before = Dump();

  const tChartData chart = YearChart(*store, 2, 2017, "sw1", "gi5/34");
  EXPECT_EQ(Dump(), before) << "the year chart writes nothing";
  EXPECT_EQ(chart.sTitle, "sw1  gi5/34  2017");
  EXPECT_DOUBLE_EQ(chart.dXMax, 365);

  History::RollupDay(p, 2, kSamplesOnly);
  History::RollupDay(p, 2, kHalfStored);
  History::RollupDay(p, 2, kLast);
  ASSERT_TRUE(window.Messages.empty()) << window.Messages.front();
  const auto rolledUp = [&](TDateTime day, std::string_view suffix) {
    return std::stod(
        *Get(History::YearKey(2, 2017), History::DayName(LarkspanLib::DayOfTheYear(day), suffix)));
  };
  struct Row {
    const char* name;
    TDateTime day;
    double in, out;
  };
  const Row rows[] = {
      {"samples, no totals: the rollup's", kSamplesOnly, rolledUp(kSamplesOnly, History::kBytesIn),
       rolledUp(kSamplesOnly, History::kBytesOut)},
      {"stored totals win", kStored, 5e9, 2e9},
      {"0 and 0 with samples: a quiet day", kZeroQuiet, 0, 0},
      {"one total stored: the rollup's", kHalfStored, rolledUp(kHalfStored, History::kBytesIn),
       rolledUp(kHalfStored, History::kBytesOut)},
      {"the year's last day", kLast, rolledUp(kLast, History::kBytesIn), rolledUp(kLast, History::kBytesOut)},
  };
  ASSERT_EQ(chart.Points.size(), std::size(rows))
      << "0 and 0 without samples, a single sample and days without data are gaps";
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const double d = LarkspanLib::DayOfTheYear(r.day);
    EXPECT_DOUBLE_EQ(chart.Points[i].dFrom, d - 1) << r.name;
    EXPECT_DOUBLE_EQ(chart.Points[i].dTo, d) << r.name;
    EXPECT_DOUBLE_EQ(chart.Points[i].dIn, r.in) << r.name;
    EXPECT_DOUBLE_EQ(chart.Points[i].dOut, r.out) << r.name;
  }
  EXPECT_DOUBLE_EQ(rows[0].in, 287 * 300 * 1e6 / 8) << "the samples-only day across a wrap";
  EXPECT_DOUBLE_EQ(chart.In.dMax, rows[0].in);
  EXPECT_DOUBLE_EQ(chart.In.dLast, rows[4].in);
  EXPECT_DOUBLE_EQ(chart.In.dAvg, (rows[0].in + 5e9 + 0 + rows[3].in + rows[4].in) / 5);

  const tChartData empty = YearChart(*store, 3, 2016, "", "");
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.sNothingToDraw, "No samples for 2016");
  EXPECT_DOUBLE_EQ(empty.dXMax, 366);
}

// What cannot be read: the day chart raises with the value and its key named, and the
// window's picture carries the message instead of a picture; the year chart leaves such a
// day out with a warning naming the value and draws the rest, and never draws a negative
// total. A "-Time" of another type is no sample.
TEST_F(YearChartTest, UnreadableHistoryTable) {
  FillDay(1, kDay, {{0, 100, 100}});
  Put(History::DayKey(1, kDay), History::SampleName(301, History::kTime), "t");
  Put(History::DayKey(1, kDay), History::SampleName(301, History::kInBytes), "12a");
  Put(History::DayKey(1, kDay), History::SampleName(301, History::kOutBytes), "200");
  PutTotals(1, EncodeDate(2017, 3, 1), "1000", "2000");
  PutTotals(2, EncodeDate(2017, 2, 1), "lots", "0");
  PutTotals(2, EncodeDate(2017, 2, 2), "-3074457", "5");
  PutTotals(2, EncodeDate(2017, 2, 3), "7", "5");
  PutDword(History::DayKey(3, kDay), History::SampleName(1, History::kTime), 1);

  const std::string sDayKey1 = "\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\2017-09-18";
  const std::string sYearKey2 = "\\SOFTWARE\\\\LarkspanSrvc\\Interface2\\2017";
  struct Row {
    const char* name;
    tChartRequest request;
    std::string text;  // the picture's text; "" for a picture
    std::vector<std::string> warnings;
    size_t points;
  };
  const Row rows[] = {
      {"a reading that is not a number",
       Request(1, tChartKind::ckDay, kDay),
       "'12a' is not a valid integer value in 00301-InBytes of " + sDayKey1 + " (EConvertError)",
       {},
       0},
      {"the same day in the year chart is a gap",
       Request(1, tChartKind::ckYear, kDay),
       "",
       {"'12a' is not a valid integer value in 00301-InBytes of " + sDayKey1 +
        ": day 2017-09-18 is left out"},
       1},
      {"stored totals that are not a number or negative",
       Request(2, tChartKind::ckYear, kDay),
       "",
       {"'lots' is not a valid integer value in 032-BytesIn of " + sYearKey2 + ": day 2017-02-01 is left out",
        "the total -3074457 in 033-BytesIn of " + sYearKey2 + " is negative: day 2017-02-02 is left out"},
       1},
      {"a Time that is not a string is no sample",
       Request(3, tChartKind::ckDay, kDay),
       "No samples for 2017-09-18",
       {},
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.request.Kind == tChartKind::ckDay && r.points == 0 && r.text.rfind("No samples", 0) != 0) {
      EXPECT_THROW(ReadChart(*store, r.request), LarkspanLib::ELarkspanError);
    } else {
      const tChartData chart = ReadChart(*store, r.request);
      EXPECT_EQ(chart.Points.size(), r.points);
      for (const tChartPoint& pt : chart.Points) EXPECT_GE(std::min(pt.dIn, pt.dOut), 0);
    }
    const tChartPicture picture = ChartPicture(store.get(), r.request);
    EXPECT_EQ(picture.sText, r.text);
    EXPECT_EQ(picture.Image.Empty(), !r.text.empty());
    EXPECT_EQ(picture.Warnings, r.warnings);
  }
  const tChartPicture none = ChartPicture(nullptr, Request(1, tChartKind::ckDay, kDay));
  EXPECT_EQ(none.sText, "No samples for 2017-09-18") << "no store at all";
}

}  // namespace
