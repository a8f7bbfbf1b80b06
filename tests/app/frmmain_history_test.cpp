// "Rollup" and "Convert" in the window.
#include <QTest>

#include "history/layout.h"
#include "platform/registry.h"
#include "window_fixture.h"

namespace WindowTests {
namespace {

// Seeds history straight into a real store, clicks the button and reads the result from the same
// store.
class WindowHistoryTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    store = Platform::RegistryStore::Open(folder / "machine.db");
    // The bundle borrows the store; the fixture member below owns it.
    bundle.Machine = store.get();
  }
  void Put(const std::string& key, const std::string& name, const std::string& value) {
    Platform::TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  // Opens without creating, so that a check cannot make the key it is looking for.
  std::string Get(const std::string& key, const std::string& name) {
    Platform::TRegistry reg(*store);
    return reg.OpenKey(key, false) ? reg.ReadString(name) : "(no key)";
  }
  void Click(const char* button) { QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton); }

  std::unique_ptr<Platform::RegistryStore> store;
  const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
};

// Slot 3 is used instead of the first one, so a rollup that ignored the selection would find no
// samples and fail.
TEST_F(WindowHistoryTest, RollupAsksForTheDateAndRollsUpTheSelectedSlot) {
  // The time is no real time of day, yet the totals below still come out, so they rest on the byte
  // values alone.
  Put(History::DayKey(3, day), "00001-Time", "t");
  Put(History::DayKey(3, day), "00001-InBytes", "100");
  Put(History::DayKey(3, day), "00001-OutBytes", "50");
  Put(History::DayKey(3, day), "00002-Time", "t");
  Put(History::DayKey(3, day), "00002-InBytes", "300");
  Put(History::DayKey(3, day), "00002-OutBytes", "80");
  SelectSlot(3);
  Click("Button1");  // the fake input box keeps the default: today
  // The fake box records its three texts joined by bars, the last being the default answer.
  EXPECT_EQ(window.InputPrompts, std::vector<std::string>{"Rollup date|DD/MM/YY|18/09/2017"});
  EXPECT_EQ(window.Messages, std::vector<std::string>{"Rollup for 18/09/2017 Done"});
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  // In is 300 - 100 = 200 and out is 80 - 50 = 30, stored under day 261 of the year.
  EXPECT_EQ(Get(History::YearKey(3, 2017), "261-BytesIn"), "200");
  EXPECT_EQ(Get(History::YearKey(3, 2017), "261-BytesOut"), "30");

  // Emptied so that the check at the end speaks for the second click alone.
  window.Messages.clear();
  // Dots in place of slashes are refused, and the refusal must reach the error box with no "Done"
  // message.
  window.sInputAnswer = "18.09.2017";
  Click("Button1");
  EXPECT_EQ(window.Errors, std::vector<std::string>{"'18.09.2017' is not a valid date"});
  EXPECT_TRUE(window.Messages.empty());
}

// Two days are seeded so that the label can show which one was handled last.
TEST_F(WindowHistoryTest, ConvertLeavesTheLastProgressLineInLabel14) {
  Put(History::LegacyDayKey(LarkspanLib::EncodeDate(2016, 3, 1)), "00288-Time", "12:00:00");
  Put(History::LegacyDayKey(LarkspanLib::EncodeDate(2016, 3, 1)), "00288-data", "987");
  // This day has a time but no data value, and still gives a progress line.
  Put(History::LegacyDayKey(LarkspanLib::EncodeDate(2016, 3, 2)), "00001-Time", "00:00:05");
  Click("cmdConvert");
  EXPECT_TRUE(window.Errors.empty());
  EXPECT_EQ(Text("Label14"), "2016-03-02: 00:00:05");
  // The earlier day must have been converted too, although the label no longer shows it.
  EXPECT_EQ(Get(History::LegacyDayKey(LarkspanLib::EncodeDate(2016, 3, 1)), "00288-InBytes"), "987");
}

}  // namespace
}  // namespace WindowTests
