// The demo's window as a person sees it. scripts/demo runs this program in place of the
// window (scripts/demo --window PROGRAM): it gets the demo's configuration, builds the
// platform from it as larkspan does, opens the main window on the demo's display and checks
// its boxes, clicks "Start Timer" and checks what the window shows of the demo's simulated
// switch, then clicks the chart band for the year's chart. Pictures of the window go to
// window.png and window-year.png beside the configuration. The window services are the
// recording fake, so that no message box waits for a click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <string>

#include "app/frmmain.h"
#include "platform/bundle.h"
#include "platform/config.h"
#include "settings/slots.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace {

std::string sConfigFile;  // --config FILE

std::string Text(QWidget& form, const char* name) {
  if (auto* e = form.findChild<QLineEdit*>(name)) return e->text().toStdString();
  if (auto* l = form.findChild<QLabel*>(name)) return l->text().toStdString();
  ADD_FAILURE() << "no control " << name;
  return "";
}

TEST(DemoWindow, SlotOneIsReadyAndStartTimerShowsTheSimulatedInterfaceAtOnce) {
  ASSERT_FALSE(sConfigFile.empty()) << "usage: demo_window_check --config FILE";
  const std::string demo = sConfigFile.substr(0, sConfigFile.rfind('/') + 1);
  const SimDevice::tConfig sim = SimDevice::LoadConfig(demo + "simdevice.toml");
  ASSERT_EQ(sim.Interfaces.size(), 1u);

  Platform::tConfig config = Platform::LoadConfig(sConfigFile);
  Settings::ApplyConfig(config);
  TestSupport::FakeWindowServices window;
  Platform::PlatformOwner owner(config, window);
  TfrmMain form(owner.Bundle());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  EXPECT_FALSE(config.sDefaultDevice.empty());
  EXPECT_EQ(Text(form, "txtDevice"), config.sDefaultDevice);
  EXPECT_FALSE(config.sDefaultInterface.empty());
  EXPECT_EQ(Text(form, "txtInterface"), config.sDefaultInterface);
  EXPECT_EQ(Text(form, "txtUser"), sim.sUser);
  EXPECT_EQ(Text(form, "txtPassword"), sim.sPassword);
  EXPECT_EQ(Text(form, "txtOutputPath"), demo + "out/");

  QTest::mouseClick(form.findChild<QPushButton*>("cmdStart"), Qt::LeftButton);
  EXPECT_EQ(Text(form, "lblDescription"), sim.Interfaces[0].sDescription);
  EXPECT_NE(Text(form, "lblLastPolled").find("Next poll:"), std::string::npos);
  EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
  EXPECT_TRUE(window.Errors.empty()) << window.Errors.front();

  EXPECT_TRUE(form.grab().save(QString::fromStdString(demo + "window.png")));

  // A click on the chart band shows the year of the demo's history.
  auto* band = form.findChild<QLabel*>("imgChart");
  ASSERT_NE(band, nullptr);
  QTest::mouseClick(band, Qt::LeftButton);
  EXPECT_FALSE(band->pixmap().isNull()) << band->text().toStdString();
  EXPECT_TRUE(form.grab().save(QString::fromStdString(demo + "window-year.png")));
  form.close();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--config") == 0) sConfigFile = argv[i + 1];
  return RUN_ALL_TESTS();
}
