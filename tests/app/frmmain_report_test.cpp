// "General XLS" in the window.
#include <QTest>
#include <filesystem>

#include "history/layout.h"
#include "platform/registry.h"
#include "window_fixture.h"

namespace WindowTests {
namespace {

// Prepares slot 3 as if it had been polled, leaving the year key to the individual test, since its
// presence decides between a workbook and a failure.
class WindowReportTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    machine = Platform::RegistryStore::Open(folder / "machine.db");
    user = Platform::RegistryStore::Open(folder / "user.db");
    bundle.Machine = machine.get();
    bundle.User = user.get();
    Form();  // FormCreate sets the defaults; the slot is set up after it
    Settings::Slots[3].sDevice = "sw1";
    Settings::Slots[3].sInterface = "gi5/34";
    Settings::Slots[3].dtLastPolled =
        LarkspanLib::EncodeDate(2017, 9, 18) + LarkspanLib::EncodeTime(10, 0, 0, 0);
    Settings::sOutputPath = folder.Path();
    // Selected last, once the slot's values are in place.
    SelectSlot(3);
  }
  void MakeYearKey(int year) {
    Platform::TRegistry reg(*machine);
    // The key stays empty; its existence is enough for the workbook to be written.
    reg.CreateKey(History::YearKey(3, year));
  }
  void Click() { QTest::mouseClick(Control<QPushButton>("cmdExtractFromRegistry"), Qt::LeftButton); }

  std::unique_ptr<Platform::RegistryStore> machine, user;
};

// Refuses first and agrees second in the same session, so the refusal is shown to leave nothing
// behind.
TEST_F(WindowReportTest, AsksThenWritesAndOpensTheWorkbookOfTheSelectedSlot) {
  MakeYearKey(2017);
  window.bConfirmAnswer = false;
  Click();
  EXPECT_EQ(window.Confirmations, std::vector<std::string>{"Generate XLS for gi5/34 on sw1?"});
  EXPECT_TRUE(window.Opened.empty());
  // No busy cursor means the work was not even begun.
  EXPECT_TRUE(window.Cursor.empty());

  window.bConfirmAnswer = true;
  Click();
  // The slash in "gi5/34" becomes a dash in the name.
  const std::string name = folder.Path() + "sw1(gi5-34)-2017-09-18.xls";
  EXPECT_EQ(window.Opened, std::vector<std::string>{name});
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_TRUE(window.Messages.empty());
  EXPECT_TRUE(window.Errors.empty());
}

// Without MakeYearKey the report has no year to read, and the user gets a message while no file is
// opened.
TEST_F(WindowReportTest, NoYearKeyShowsTheFailureMessage) {
  Click();
  EXPECT_EQ(window.Messages,
            std::vector<std::string>{"Failed to created XLS. Check that the file isnt already open?"});
  EXPECT_TRUE(window.Opened.empty());
}

}  // namespace
}  // namespace WindowTests
