// The charts as pictures: known histories rendered, and their pixels read back where the
// layout says each moment and each value lies.
#include "chart/chart_render.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "chart/chart.h"
#include "chart_fixture.h"
#include "history/rollup.h"
#include "support/errors.h"

using namespace Chart;
using namespace ChartTest;
using LarkspanLib::EncodeDate;
using LarkspanLib::TDateTime;

namespace {

const TDateTime kDay = EncodeDate(2017, 9, 18);
constexpr double R = 8e6;  // bit/s: 300 MB in 300 s

bool IsIn(uint32_t rgb) { return rgb == kInColour; }
// The out line is 1.5 px wide and anti-aliased: near orange, over white or over blue.
bool IsOutish(uint32_t rgb) {
  for (int shift : {16, 8, 0}) {
    const int a = (rgb >> shift) & 0xFF, b = (kOutColour >> shift) & 0xFF;
    if (std::abs(a - b) > 70) return false;
  }
  return true;
}

// What a stretch of the plot should show: a value for in and out, or nothing (a gap).
struct tExpected {
  double dFrom, dTo;
  std::optional<double> dIn;  // nothing: a gap
};

// The stretches the steps give from `second` on: the steps' in-rates, a gap for a step
// longer than twice the usual 300 s.
std::vector<tExpected> Expected(int second, const std::vector<tStep>& steps) {
  std::vector<tExpected> out;
  double t = second;
  for (const tStep& s : steps) {
    std::optional<double> v;
    if (s.iSeconds <= 600) v = s.dIn;
    out.push_back({t, t + s.iSeconds, v});
    t += s.iSeconds;
  }
  return out;
}

// For each pixel column of the plot whose neighbourhood (two pixels either side) lies in
// stretches of one expectation: no in-colour where nothing or 0 is expected; where a value
// is expected, the in-colour area's top at that value's row; no out-colour in a gap.
// Returns how many columns were checked.
int CheckColumns(const tChartImage& img, const tChartLayout& L, const std::vector<tExpected>& expected,
                 const std::string& name) {
  const auto timeAt = [&](double px) { return (px - L.dLeft) / (L.dRight - L.dLeft) * L.dXMax; };
  // The expectation at a moment; a moment outside every stretch is a gap.
  const auto at = [&](double t) -> std::optional<double> {
    for (const tExpected& e : expected)
      if (t >= e.dFrom && t < e.dTo) return e.dIn;
    return std::nullopt;
  };
  int checked = 0;
  for (int x = static_cast<int>(L.dLeft) + 1; x < static_cast<int>(L.dRight) - 1; ++x) {
    const std::optional<double> v = at(timeAt(x + 0.5));
    bool same = true;
    for (double dx = -2; dx <= 3; dx += 0.25) same = same && at(timeAt(x + dx)) == v;
    if (!same) continue;
    ++checked;
    std::optional<int> top;
    bool out = false;
    for (int y = static_cast<int>(std::ceil(L.dTop)); y < static_cast<int>(L.dBottom); ++y) {
      if (!top && IsIn(img.Rgb(x, y))) top = y;
      out = out || IsOutish(img.Rgb(x, y));
    }
    if (!v || *v == 0) {
      EXPECT_FALSE(top) << name << ": in-colour at column " << x << " row " << top.value_or(-1);
    } else if (!top) {
      ADD_FAILURE() << name << ": no in-colour at column " << x;
    } else {
      EXPECT_NEAR(*top, L.Y(*v), 1.5) << name << ": column " << x;
    }
    if (!v) {
      EXPECT_FALSE(out) << name << ": out-colour in the gap at column " << x;
    }
  }
  return checked;
}

class ChartPixelsTest : public ChartFixture {};

TEST_F(ChartPixelsTest, DayChartTable) {
  struct Row {
    const char* name;
    int64_t in0;
    std::vector<tStep> steps;
    std::optional<int64_t> resetAtNoon;  // the in-reading at 12:00 after the counter was cleared
    double max;                          // the true maximum
  };
  const Row rows[] = {
      {"traffic only from 12:00 to 13:00", 1000,
       Join({Steady(144, 0, 0), Steady(12, R, R / 4), Steady(131, 0, 0)}), std::nullopt, R},
      {"an hour without samples", 1000,
       Join({Steady(144, R, R / 4), {{3600, R, R / 4}}, Steady(131, R, R / 4)}), std::nullopt, R},
      {"a cleared 64-bit counter makes no spike", 6000000000, Steady(287, R, R / 4),
       static_cast<int64_t>(R * 150 / 8), R},
      {"32-bit wraps are traffic", 4000000000, Steady(287, R, R / 4), std::nullopt, R},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const TDateTime day = kDay + i;
    std::vector<tExpected> expected = Expected(0, r.steps);
    std::vector<tSample> samples = FromRates(0, r.in0, 1000, r.steps);
    if (r.resetAtNoon) {
      // Cleared at 11:57:30: from 12:00 on the readings count from there.
      const int64_t drop = samples[144].iIn - *r.resetAtNoon;
      for (size_t k = 144; k < samples.size(); ++k) samples[k].iIn -= drop;
      expected[143].dIn = R / 2;
    }
    FillDay(1, day, samples);

    const tChartData chart = DayChart(*store, 1, day, "sw1", "gi5/34");
    EXPECT_DOUBLE_EQ(chart.In.dMax, r.max) << r.name;
    const tChartLayout L = LayoutChart(chart, kDefaultWidth, kDefaultHeight);
    const tChartImage img = RenderChart(chart, kDefaultWidth, kDefaultHeight);
    ASSERT_EQ(img.iWidth, kDefaultWidth);
    ASSERT_EQ(img.iHeight, kDefaultHeight);
    EXPECT_GT(CheckColumns(img, L, expected, r.name), 600) << r.name;
  }
}

// The axis of a 9.8 Mbit/s day, as laid out for the picture.
TEST_F(ChartPixelsTest, AxisOfA9Point8MegabitDay) {
  FillDay(1, kDay, FromRates(0, 1000, 1000, Steady(10, 9.8e6, 1e6)));
  const tChartLayout L = LayoutChart(DayChart(*store, 1, kDay, "", ""), kDefaultWidth, kDefaultHeight);
  EXPECT_EQ(L.Axis.sUnit, "Mbit/s");
  EXPECT_DOUBLE_EQ(L.Axis.dTop, 10e6);
  EXPECT_EQ(L.Axis.Labels.back(), "10");
}

// A day of samples without totals and a quiet neighbour: the day's bar stands at the total
// the rollup then stores for it; the day between them without data stays background.
TEST_F(ChartPixelsTest, YearChartBarOfADayIsItsRollup) {
  const TDateTime kBusy = EncodeDate(2017, 6, 10);
  FillDay(1, kBusy, FromRates(0, 4000000000, 1000, Steady(287, 4e6, 1e6)));
  PutTotals(1, kBusy - 2, "20000000000", "500000000");
  PutTotals(1, kBusy - 3, "20000000000", "500000000");
  const tChartData chart = YearChart(*store, 1, 2017, "", "");
  History::RollupDay(p, 1, kBusy);
  const double total = std::stod(*Get(History::YearKey(1, 2017), History::DayName(161, History::kBytesIn)));
  EXPECT_DOUBLE_EQ(total, 287 * 300 * 4e6 / 8);

  const int w = 3000, h = 300;  // eight pixels a day
  const tChartLayout L = LayoutChart(chart, w, h);
  const tChartImage img = RenderChart(chart, w, h);
  const std::vector<tExpected> expected = {
      {157, 159, 2e10}, {159, 160, std::nullopt}, {160, 161, total}};  // days 158-159, 160, 161
  EXPECT_GE(CheckColumns(img, L, expected, "year"), 3 * 8 - 8);
  EXPECT_EQ(L.Axis.sUnit, "GB");
}

TEST_F(ChartPixelsTest, FilesHoldTheSamePicture) {
  FillDay(1, kDay, FromRates(3600, 1000, 1000, Steady(100, 2e6, 1e6)));
  const tChartData chart = DayChart(*store, 1, kDay, "sw1", "gi5/34");

  WriteChartFile(chart, tmp / "day.PNG", 640, 200);
  cairo_surface_t* png = cairo_image_surface_create_from_png((tmp / "day.PNG").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const tChartImage img = RenderChart(chart, 640, 200);
  ASSERT_EQ(cairo_image_surface_get_width(png), 640);
  ASSERT_EQ(cairo_image_surface_get_height(png), 200);
  int differ = 0, in = 0;
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 640; ++x) {
      uint32_t rgb;
      std::memcpy(&rgb, data + y * stride + x * 4, 4);
      rgb &= 0xFFFFFF;
      differ += rgb != img.Rgb(x, y);
      in += IsIn(rgb);
    }
  cairo_surface_destroy(png);
  EXPECT_EQ(differ, 0);
  EXPECT_GT(in, 1000);

  WriteChartFile(chart, tmp / "day.svg", 640, 200);
  const std::string svg = TestSupport::ReadFile(tmp / "day.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("viewBox=\"0 0 640 200\""), std::string::npos);
  EXPECT_NE(svg.find("rgb(0%,44.705882%,69.803922%)"), std::string::npos) << "the in-colour";
}

// Names come from the store in the locale's encoding; cairo draws nothing more after a text
// that is not UTF-8, so such bytes are drawn as "?" and the chart is drawn whole.
TEST_F(ChartPixelsTest, NamesThatAreNotUtf8StillDraw) {
  FillDay(1, kDay, FromRates(0, 1000, 1000, Steady(100, 2e6, 1e6)));
  const tChartData chart = DayChart(*store, 1, kDay, "sw\xe9\x01", "gi5/34\xff");
  const tChartImage img = RenderChart(chart, kDefaultWidth, kDefaultHeight);
  const tChartLayout L = LayoutChart(chart, kDefaultWidth, kDefaultHeight);
  EXPECT_TRUE(IsIn(img.Rgb(static_cast<int>(L.X(3600)), static_cast<int>(L.dBottom) - 2)));
}

TEST_F(ChartPixelsTest, FileErrorsTable) {
  FillDay(1, kDay, FromRates(0, 1000, 1000, Steady(3, 2e6, 1e6)));
  struct Row {
    const char* name;
    std::string file;
    int w, h;
    const char* message;
  };
  const Row rows[] = {
      {"another extension", tmp / "day.gif", 800, 250, "its name must end in .png or .svg"},
      {"no extension", tmp / "png", 800, 250, "its name must end in .png or .svg"},
      {"a folder that does not exist", tmp / "none/day.png", 800, 250, "No such file or directory"},
      {"too small", tmp / "day.png", 100, 50, "A chart is 200x100 to 8000x4000 pixels, not 100x50"},
      {"too large", tmp / "day.svg", 9000, 250, "not 9000x250"},
  };
  for (const Row& r : rows) {
    tChartRequest request = Request(1, tChartKind::ckDay, kDay);
    request.iWidth = r.w;
    request.iHeight = r.h;
    try {
      WriteChart(*store, request, r.file);
      ADD_FAILURE() << r.name;
    } catch (const LarkspanLib::ELarkspanError& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.name << ": " << e.what();
    }
    EXPECT_EQ(TestSupport::ReadFile(r.file), "") << r.name << ": no file left behind";
  }
  EXPECT_EQ(WriteChart(*store, Request(2, tChartKind::ckDay, kDay), tmp / "empty.png"),
            "No samples for 2017-09-18");
  EXPECT_NE(access((tmp / "empty.png").c_str(), F_OK), 0) << "nothing to draw, no file";
}

}  // namespace
