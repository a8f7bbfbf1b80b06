// The window's chart band on the offscreen platform, with a real store and the simulated
// switch for the tick.
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include "chart/chart.h"
#include "chart_fixture.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "window_fixture.h"

namespace {

using namespace ChartTest;
using LarkspanLib::TDateTime;

const TDateTime kToday = LarkspanLib::EncodeDate(2017, 9, 18);  // the fixture's clock: 10:00 that day

// Gives the window a real store and offers a way to find the drawn curve by colour instead of
// comparing whole reference pictures.
class WindowChartTest : public WindowTests::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    store = Platform::RegistryStore::Open(folder / "machine.db");
    bundle.Machine = store.get();
  }
  void TearDown() override {
    // The base goes first because the bundle still points at the store, which is released
    // afterwards.
    WindowTest::TearDown();
    store.reset();
  }

  // The columns of the plot in the band's picture that hold the in-colour, leftmost and
  // rightmost; (-1, -1) when none does.
  std::pair<int, int> InColumns(const QImage& img, const Chart::tChartLayout& L) {
    std::pair<int, int> span{-1, -1};
    // Columns are scanned left to right, so the first hit fixes the left end and later hits move
    // the right end. The mask drops the alpha byte before the colours are compared.
    for (int x = 0; x < img.width(); ++x)
      for (int y = static_cast<int>(L.dTop); y < static_cast<int>(L.dBottom); ++y)
        if ((img.pixel(x, y) & 0xFFFFFF) == Chart::kInColour) {
          if (span.first < 0) span.first = x;
          span.second = x;
          // One matching pixel settles the column.
          break;
        }
    return span;
  }

  std::unique_ptr<Platform::RegistryStore> store;
};

SimDevice::tConfig Device() {
  return TestSupport::SwitchConfig(
      {.sPassword = "s3cret", .bPrivileged = true, .iBytesIn = 1000, .iBytesOut = 2000});
}

// Walks one band through its states in order: empty day, filled day, year, day again, then the
// empty day of another slot.
TEST_F(WindowChartTest, TheBandShowsTheDayAfterATickTheYearOnAClickAndSaysWhenADayIsEmpty) {
  SimDevice::Server device(Device());
  device.Start();
  bundle.iReadTimeoutMs = 5000;
  Form();
  auto* band = Control<QLabel>("imgChart");
  EXPECT_EQ(band->geometry(), QRect(13, 268, 713, 124));
  // Checked before anything is stored, so the later picture must come from the tick.
  EXPECT_EQ(band->text().toStdString(), "No samples for 2017-09-18");
  EXPECT_TRUE(band->pixmap().isNull());

  // The sampler wrote the morning meanwhile; the week before has its totals.
  FillDay(*store, 1, kToday, FromRates(0, 1000, 1000, Steady(120, 4e6, 1e6)));  // 00:00 to 10:00
  // Day 261 less 1 to 6 fills days 260 down to 255 of the year.
  for (int d = 1; d <= 6; ++d) PutTotals(*store, 1, kToday - d, "40000000000", "10000000000");
  Settings::Slots[1].sDevice = device.Address();
  Settings::Slots[1].sInterface = "gi5/34";
  // Called directly, so the test does not wait for the real timer.
  Form().Timer1Timer();
  EXPECT_EQ(band->text().toStdString(), "");
  const QImage day = band->pixmap().toImage();
  ASSERT_EQ(day.size(), QSize(713, 124));
  // The layout is computed from the same store and size as the band, so the expected columns
  // follow the axes and are not fixed pixel numbers.
  const Chart::tChartLayout dayLayout =
      Chart::LayoutChart(Chart::DayChart(*store, 1, kToday, device.Address(), "gi5/34"), 713, 124);
  const auto [dayFrom, dayTo] = InColumns(day, dayLayout);
  EXPECT_NEAR(dayFrom, dayLayout.X(0), 1.5);
  // The axis counts seconds from midnight, and the samples stop at 10:00, which is 36000.
  EXPECT_NEAR(dayTo, dayLayout.X(10 * 3600), 1.5) << "the morning only";

  QTest::mouseClick(band, Qt::LeftButton);
  const QImage year = band->pixmap().toImage();
  ASSERT_EQ(year.size(), QSize(713, 124));
  const Chart::tChartLayout yearLayout =
      Chart::LayoutChart(Chart::YearChart(*store, 1, 2017, device.Address(), "gi5/34"), 713, 124);
  const auto [yearFrom, yearTo] = InColumns(year, yearLayout);
  // Day 255 is drawn from its left edge at 254, and day 261 ends at 261, hence the two bounds.
  EXPECT_NEAR(yearFrom, yearLayout.X(254), 1.5) << "the week before today";
  EXPECT_NEAR(yearTo, yearLayout.X(261), 1.5) << "and today";

  QTest::mouseClick(band, Qt::LeftButton);
  // Compares the pictures pixel by pixel.
  EXPECT_EQ(band->pixmap().toImage(), day) << "a second click brings the day back";

  // Nothing was stored for slot 2, so the picture must give way to the text.
  SelectSlot(2);
  EXPECT_EQ(band->text().toStdString(), "No samples for 2017-09-18");
  EXPECT_TRUE(band->pixmap().isNull());
  EXPECT_TRUE(window.Errors.empty()) << window.Errors.front();
}

}  // namespace
