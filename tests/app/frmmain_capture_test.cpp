// "debug IP packet" in the window, against the simulated switch. The window's manual clock
// ends the collection: it jumps past the 60 seconds once a debug line has come.
#include <QTest>
#include <filesystem>

#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "window_fixture.h"

namespace WindowTests {
namespace {

SimDevice::tConfig Device() {
  SimDevice::tConfig c =
      TestSupport::SwitchConfig({.sHostname = "Switch", .sPassword = "s3cret", .bPrivileged = true});
  c.iDebugPeriodMs = 20;
  return c;
}

class CaptureWindowTest : public WindowTest {
 protected:
  void ClickWith(const SimDevice::Server& device) {
    Form();
    Control<QLineEdit>("txtDevice")->setText(QString::fromStdString(device.Address()));
    Control<QLineEdit>("txtUser")->setText("monitor");
    Control<QLineEdit>("txtPassword")->setText("s3cret");
    QTest::mouseClick(Control<QPushButton>("cmdDebugIPPacket"), Qt::LeftButton);
  }

  TestSupport::TempFolder tmp;
  TestSupport::ScopedEnv tmpdir{"TMPDIR", tmp.Path()};  // capture files
};

TEST_F(CaptureWindowTest, CollectsFor60SecondsAndOpensTheFile) {
  SimDevice::Server device(Device());
  device.Start();
  bundle.iReadTimeoutMs = 10000;
  // Each wait of the collection takes at least one line: the echo of "debug ip packet", the
  // device's answer, then a debug line by the third.
  int collected = 0;
  window.OnProcessMessages = [&] {
    std::vector<std::string> got = device.Received();
    if (!got.empty() && got.back() == "debug ip packet" && ++collected == 3) clock.tNow += 61.0 / 86400;
  };
  ClickWith(device);

  EXPECT_TRUE(window.Errors.empty()) << window.Errors[0];
  EXPECT_EQ(window.Messages, std::vector<std::string>{"Will collect IP data for 60 seconds"});
  ASSERT_EQ(window.Opened.size(), 1u);
  const std::string text = TestSupport::ReadFile(window.Opened[0]);
  const std::string head = "term mon\r\nSwitch#";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_NE(text.find(": IP: s="), std::string::npos) << text;
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
}

TEST_F(CaptureWindowTest, ALinkThatFailsDuringTheCollectionGoesToTheErrorBoxAndWritesNoFile) {
  SimDevice::tConfig config = Device();
  config.Faults.sCloseAt = "debug-output";
  config.Faults.iDebugLinesBeforeFault = 1;
  SimDevice::Server device(config);
  device.Start();
  bundle.iReadTimeoutMs = 10000;
  ClickWith(device);

  EXPECT_EQ(window.Errors, std::vector<std::string>{"Connection closed by " + device.Address()});
  EXPECT_EQ(window.ErrorClasses, std::vector<std::string>{"ELinkClosed"});
  EXPECT_TRUE(window.Opened.empty());
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
}

}  // namespace
}  // namespace WindowTests
