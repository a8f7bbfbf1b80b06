// Every button of the form, clicked through its signal as a person would, in one session on
// the simulated switch and real stores: each click must reach its command.
#include <QTest>
#include <filesystem>
#include <functional>
#include <set>

#include "console/scrambler.h"
#include "console/version.h"
#include "history/layout.h"
#include "platform/registry.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "window_fixture.h"

namespace WindowTests {
namespace {

// The user and password here must match what the test types into the form, and the description is
// the text the later rows expect to read back.
SimDevice::tConfig Device() {
  SimDevice::tConfig c = TestSupport::SwitchConfig(
      {.sUser = "ops", .sPassword = "pw", .bPrivileged = true, .sDescription = "Uplink to core"});
  // A short period between debug lines keeps the capture row quick.
  c.iDebugPeriodMs = 20;
  return c;
}

// Holds one switch, two stores and one capture folder for the whole session, so a row can build on
// what earlier clicks left behind.
class WindowButtonsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    machine = Platform::RegistryStore::Open(folder / "machine.db");
    user = Platform::RegistryStore::Open(folder / "user.db");
    // The bundle gets plain pointers; machine and user keep ownership and live until the fixture
    // is destroyed, which is after TearDown.
    bundle.Machine = machine.get();
    bundle.User = user.get();
    bundle.iReadTimeoutMs = 5000;
    // Saving a password needs a scrambler key, so the cmdSave row depends on these two lines.
    Settings::ScrambleKey = {31421, 6927, 48213};
    Settings::bScrambleKeySet = true;
    device.Start();
  }
  // Opens the key with creation allowed, so seeding needs no separate step to make the key.
  void Put(const std::string& key, const std::string& name, const std::string& value) {
    Platform::TRegistry reg(*machine);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  std::string Get(const std::string& key, const std::string& name) {
    Platform::TRegistry reg(*machine);
    // A missing key gives a text of its own, which tells it apart from a key whose value is empty.
    return reg.OpenKey(key, false) ? reg.ReadString(name) : "(no key)";
  }
  // The lines the switch received since the last call.
  std::vector<std::string> NewLines() {
    std::vector<std::string> all = device.Received();
    // Received returns the full list from the start, so iSeen marks how much of it earlier calls
    // have handed out. With 5 lines seen and 7 received, the last 2 come back.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(iSeen), all.end());
    iSeen = all.size();
    return fresh;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  SimDevice::Server device{Device()};
  // Declared before tmpdir, whose initializer reads its path; destruction runs the other way, so
  // the variable is restored before the folder goes.
  TestSupport::TempFolder tmp;
  TestSupport::ScopedEnv tmpdir{"TMPDIR", tmp.Path()};  // capture files
  std::unique_ptr<Platform::RegistryStore> machine, user;
  size_t iSeen = 0;
};

// The rows share state and depend on their order: the save fills slot 1, the poll and the report
// use it, and the file counts in window.Opened add up from row to row.
TEST_F(WindowButtonsTest, EveryButtonRunsItsCommand) {
  const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
  // Two samples of slot 1 for "Rollup", and history in the older layout for "Convert".
  Put(History::DayKey(1, day), "00001-Time", "00:00:00");
  Put(History::DayKey(1, day), "00001-InBytes", "100");
  Put(History::DayKey(1, day), "00001-OutBytes", "50");
  Put(History::DayKey(1, day), "00301-Time", "00:05:00");
  Put(History::DayKey(1, day), "00301-InBytes", "300");
  Put(History::DayKey(1, day), "00301-OutBytes", "80");
  Put(History::LegacyDayKey(LarkspanLib::EncodeDate(2016, 3, 1)), "00001-Time", "00:00:05");
  Put(History::LegacyDayKey(LarkspanLib::EncodeDate(2016, 3, 1)), "00001-data", "987");

  Form();
  const std::pair<const char*, std::string> typed[] = {
      {"txtDevice", device.Address()}, {"txtInterface", "gi5/34"},
      {"txtOutputPath", tmp.Path()},   {"txtUser", "ops"},
      {"txtPassword", "pw"},
  };
  // Slot 1 is the one these texts are expected to land in, as the cmdSave row checks.
  for (const auto& [box, text] : typed) Control<QLineEdit>(box)->setText(QString::fromStdString(text));

  // The buttons in the order a person might try them; each row checks its command's effect.
  const struct {
    const char* sButton;
    std::function<void()> Check;
  } rows[] = {
      {"cmdSave",
       [&] {
         // Read back from the store and not from memory, so the check covers the write itself.
         EXPECT_EQ(Get(History::InterfaceKey(1), "Device"), device.Address());
         EXPECT_EQ(Get(History::InterfaceKey(1), "Interface"), "gi5/34");
       }},
      {"cmdGetDescriptionFromDevice",
       [&] {
         EXPECT_TRUE(Has(NewLines(), "show int gi5/34"));
         EXPECT_EQ(Settings::Slots[1].sDescription, "Uplink to core");
         EXPECT_EQ(Text("lblDescription"), "lblDescription");  // the next tick shows it
       }},
      {"cmdStart",
       [&] {
         // NewLines was emptied by the previous row, so this line proves that the timer's first
         // tick asked the switch again.
         EXPECT_TRUE(Has(NewLines(), "show int gi5/34"));
         EXPECT_EQ(Text("cmdStart"), "Stop timer");
         EXPECT_EQ(Text("lblDescription"), "Uplink to core");
         EXPECT_EQ(Text("lblLastPolled"), "18/09/2017 10:00:00 Next poll:10:05:00");
       }},
      {"cmdDebugIPPacket",
       [&] {
         const std::vector<std::string> lines = NewLines();
         EXPECT_TRUE(Has(lines, "debug ip packet"));
         // Both commands must appear: a capture that leaves debugging switched on fails here.
         EXPECT_TRUE(Has(lines, "no debug ip packet"));
         // ASSERT returns from this lambda alone, so the indexing below is protected while the
         // later rows still run.
         ASSERT_EQ(window.Opened.size(), 1u);
         // rfind from position 0 finds a match at the start or nowhere, which makes it a prefix
         // test.
         EXPECT_EQ(window.Opened[0].rfind(tmp.Path(), 0), 0u) << window.Opened[0];
         EXPECT_TRUE(std::filesystem::exists(window.Opened[0]));
       }},
      {"Button1",
       [&] {
         EXPECT_EQ(window.Messages.back(), "Rollup for 18/09/2017 Done");
         // 18 September is day 261 of 2017, and the two samples give 300 - 100 = 200.
         EXPECT_EQ(Get(History::YearKey(1, 2017), "261-BytesIn"), "200");
       }},
      {"cmdConvert",
       [&] {
         EXPECT_EQ(Text("Label14"), "2016-03-01: 00:00:05");
         // The older layout's "00001-data" value shows up under the newer name in the same key.
         EXPECT_EQ(Get(History::LegacyDayKey(LarkspanLib::EncodeDate(2016, 3, 1)), "00001-InBytes"), "987");
       }},
      {"cmdExtractFromRegistry",
       [&] {
         EXPECT_EQ(window.Confirmations.back(), "Generate XLS for gi5/34 on " + device.Address() + "?");
         ASSERT_EQ(window.Opened.size(), 2u);
         // The slash of "gi5/34" cannot stand in a file name and appears as a dash.
         EXPECT_EQ(window.Opened[1], tmp.Path() + device.Address() + "(gi5-34)-2017-09-18.xls");
         EXPECT_TRUE(std::filesystem::exists(window.Opened[1]));
       }},
      {"cmbRead",
       [&] {
         // Differs from the address typed at the start, so the click must have replaced the box's
         // text.
         EXPECT_EQ(Text("txtDevice"), "sw1.example.net");
         EXPECT_EQ(Text("txtOutputPath"), folder.Path());
       }},
      {"About", [&] { EXPECT_EQ(window.Messages.back(), Console::GetVersionText("")); }},
  };

  // Comparing the sets both ways catches a new button without a row as well as a row whose button
  // is gone.
  std::set<std::string> inTable, onForm;
  for (const auto& row : rows) inTable.insert(row.sButton);
  for (QPushButton* button : Form().findChildren<QPushButton*>())
    onForm.insert(button->objectName().toStdString());
  EXPECT_EQ(inTable, onForm) << "every button of the form has a row";

  // The capture ends when the manual clock has passed its 60 seconds.
  window.OnProcessMessages = [&] {
    // The clock counts days, so 61 seconds are 61 / 86400. Received is used because NewLines would
    // move iSeen and take the lines the row's own check needs.
    if (Has(device.Received(), "debug ip packet")) clock.tNow += 61.0 / 86400;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sButton);
    QTest::mouseClick(Control<QPushButton>(row.sButton), Qt::LeftButton);
    row.Check();
    // The streamed part is evaluated just when the check fails, so back() is not called on an
    // empty list.
    EXPECT_TRUE(window.Errors.empty()) << window.Errors.back();
    // Cleared so that one failing row does not make the following rows fail too.
    window.Errors.clear();
  }
}

}  // namespace
}  // namespace WindowTests
