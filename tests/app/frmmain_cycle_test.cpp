// "Start Timer" and the timer's tick in the window, against the simulated device.
#include <QTest>
#include <QTimer>

#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "window_fixture.h"

namespace WindowTests {
namespace {

// The starting counters, 1000 and 2000, are the baseline for the differences checked after the
// second tick.
SimDevice::tConfig Device() {
  return TestSupport::SwitchConfig({.sPassword = "s3cret",
                                    .bPrivileged = true,
                                    .sDescription = "Uplink to core",
                                    .iBytesIn = 1000,
                                    .iBytesOut = 2000});
}

// Two polls are needed for a result: the first merely records the counters, the second shows how
// far they moved.
TEST_F(WindowTest, StartTimerTogglesTheCaptionAndTicksIntoTheLabels) {
  SimDevice::Server device(Device());
  device.Start();
  bundle.iReadTimeoutMs = 5000;
  // The form is created before the slot is filled, because its creation sets the slots' defaults.
  Form();
  Settings::Slots[1].sDevice = device.Address();
  Settings::Slots[1].sInterface = "gi5/34";
  auto* cmdStart = Control<QPushButton>("cmdStart");
  EXPECT_EQ(cmdStart->text().toStdString(), "Start Timer");

  QTest::mouseClick(cmdStart, Qt::LeftButton);
  EXPECT_EQ(cmdStart->text().toStdString(), "Stop timer");
  EXPECT_TRUE(Form().Timer1->isActive());
  // Five minutes in milliseconds, in step with the next poll time shown below.
  EXPECT_EQ(Form().Timer1->interval(), 300000);
  // The first tick ran at once: a baseline.
  EXPECT_EQ(Text("lblLastPolled"), "18/09/2017 10:00:00 Next poll:10:05:00");
  EXPECT_EQ(Text("lblDescription"), "Uplink to core");
  // With one reading there is no difference yet, so the labels keep their initial captions.
  EXPECT_EQ(Text("lblBytesInput"), "lblBytesPerSec");
  EXPECT_EQ(Text("lblBytesOutput"), "lblBytesPerSec");

  // 1500 - 1000 = 500 in and 2600 - 2000 = 600 out.
  device.SetCounters("GigabitEthernet5/34", 1500, 2600);
  // Moves the manual clock on by 300 seconds, given as a fraction of a day.
  clock.tNow += 300.0 / 86400;
  Form().Timer1Timer();
  EXPECT_EQ(Text("lblBytesInput"), "500");
  EXPECT_EQ(Text("lblBytesOutput"), "600");
  EXPECT_EQ(TestSupport::ReadFile(folder / "Larkspan_20170918.csv"), "121,10:05,500,600\r\n");
  // The label grows to show the whole text.
  auto* lastPolled = Control<QLabel>("lblLastPolled");
  EXPECT_LE(lastPolled->fontMetrics().horizontalAdvance(lastPolled->text()), lastPolled->width());

  QTest::mouseClick(cmdStart, Qt::LeftButton);
  // After a stop the caption has a small t, unlike the one at creation; the comparison is exact.
  EXPECT_EQ(cmdStart->text().toStdString(), "Start timer");
  EXPECT_FALSE(Form().Timer1->isActive());
  EXPECT_TRUE(window.Errors.empty());
  EXPECT_TRUE(window.Messages.empty());
}

}  // namespace
}  // namespace WindowTests
