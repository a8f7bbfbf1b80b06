/*
 * Drives the main window through the WindowTest fixture and checks what a user would see. Every
 * test calls Form() before it looks up a control, and settings that must shape start-up are
 * applied ahead of that call. Later steps write Settings::Slots directly, then click "Read" or
 * switch slots, which tells apart three sources of a field's text: what was typed, what memory
 * holds and what the defaults say. The fixture's window records messages, errors and cursor
 * changes, so the tests can read them back afterwards.
 */
#include "app/frmmain.h"

#include <unistd.h>

#include <QTest>
#include <QTimer>

#include "console/version.h"
#include "larkspan_version.h"
#include "window_fixture.h"

namespace WindowTests {
namespace {

// The expected look of one control, found by its Qt object name. A row for a label or a button
// needs a non-null sText, because that text is compared with a std::string.
struct tControlRow {
  const char* sName;
  const char* sClass;
  // Not compared for line edits and the combo box: the former carry nullptr here, and the items of
  // the latter are checked after the loop.
  const char* sText;
  // Pixels relative to the parent widget, as pos() reports them. The width is exact except for
  // value labels, where it is a minimum.
  int iLeft, iTop, iWidth, iHeight;
};

// Every control of the form, from the top of the window down.
const tControlRow kControls[] = {
    {"lblThreadIDCaption", "QLabel", "Thread ID", 23, 12, 58, 13},
    {"cmbID", "QComboBox", "1", 96, 8, 65, 21},
    {"cmdSave", "QPushButton", "Save", 196, 24, 57, 21},
    {"cmbRead", "QPushButton", "Read", 256, 24, 57, 21},
    {"lblDeviceCaption", "QLabel", "Device:", 40, 36, 45, 13},
    {"txtDevice", "QLineEdit", nullptr, 96, 32, 93, 21},
    {"lblInterfaceCaption", "QLabel", "Interface:", 29, 60, 56, 13},
    {"txtInterface", "QLineEdit", nullptr, 96, 56, 93, 21},
    {"lblOutputPathCaption", "QLabel", "Output path:", 13, 84, 72, 13},
    {"txtOutputPath", "QLineEdit", nullptr, 96, 80, 565, 21},
    {"lblUserCaption", "QLabel", "User", 58, 108, 27, 13},
    {"txtUser", "QLineEdit", nullptr, 96, 104, 149, 21},
    {"lblPasswordCaption", "QLabel", "Password", 30, 132, 55, 13},
    {"txtPassword", "QLineEdit", nullptr, 96, 128, 149, 21},
    {"lblLastPolledCaption", "QLabel", "Last Polled", 21, 156, 64, 13},
    {"lblLastPolled", "QLabel", "lblLastPolled", 96, 156, 59, 13},
    {"lblExceptionCaption", "QLabel", "Exception", 28, 176, 57, 13},
    {"lblException", "QLabel", "", 96, 176, 141, 13},
    {"Label14", "QLabel", "Label14", 32, 196, 38, 13},
    {"cmdExtractFromRegistry", "QPushButton", "General XLS", 388, 4, 129, 21},
    {"About", "QPushButton", "About", 388, 28, 125, 21},
    {"cmdDebugIPPacket", "QPushButton", "debug IP packet", 388, 52, 129, 21},
    {"cmdGetDescriptionFromDevice", "QPushButton", "Get Description from device", 520, 28, 153, 21},
    {"cmdStart", "QPushButton", "Start Timer", 520, 52, 149, 21},
    {"Button1", "QPushButton", "Rollup", 420, 144, 113, 25},
    {"cmdConvert", "QPushButton", "Convert", 448, 220, 113, 41},
    {"lblBytesInputCaption", "QLabel", "Bytes input:", 61, 400, 68, 13},
    {"lblBytesInput", "QLabel", "lblBytesPerSec", 136, 400, 71, 13},
    {"lblBytesOutputCaption", "QLabel", "Bytes output:", 53, 420, 76, 13},
    {"lblBytesOutput", "QLabel", "lblBytesPerSec", 136, 420, 71, 13},
    {"lblDescriptionCaption", "QLabel", "Description: ", 52, 440, 73, 13},
    {"lblDescription", "QLabel", "lblDescription", 132, 440, 63, 13},
};

// The length test rules out a name that is nothing but "Caption" (7 characters). "lblUserCaption"
// passes; "lblException" and "Label14" count as value labels.
bool IsCaption(const std::string& name) { return name.size() > 7 && name.ends_with("Caption"); }

TEST_F(WindowTest, EveryControlHasItsNameTextAndPlaceAndNothingIsClipped) {
  TfrmMain& f = Form();
  EXPECT_EQ(f.size(), QSize(739, 525));
  for (const tControlRow& row : kControls) {
    SCOPED_TRACE(row.sName);
    QWidget* w = f.findChild<QWidget*>(row.sName);
    // Ends the whole test, not just this row, since the pointer is dereferenced from here on.
    ASSERT_NE(w, nullptr);
    // Compares the exact class name, so a subclass fails here even though the casts below would
    // accept it.
    EXPECT_STREQ(w->metaObject()->className(), row.sClass);
    EXPECT_EQ(w->pos(), QPoint(row.iLeft, row.iTop));
    EXPECT_EQ(w->height(), row.iHeight);
    QFontMetrics fm = w->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->text().toStdString(), row.sText);
      bool caption = IsCaption(row.sName);
      EXPECT_EQ(label->font().bold(), caption);
      // The mask drops the vertical flags, which would otherwise make the comparison with a purely
      // horizontal value fail.
      EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, caption ? Qt::AlignRight : Qt::AlignLeft);
      // Captions keep their box; value labels may only grow to the right.
      if (caption)
        EXPECT_EQ(w->width(), row.iWidth);
      else
        EXPECT_GE(w->width(), row.iWidth);
      // Measured against the actual width, not the row's: a value label may have grown beyond its
      // minimum to hold its text.
      EXPECT_LE(fm.horizontalAdvance(label->text()), label->width());
      EXPECT_LE(fm.height(), label->height());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(button->text().toStdString(), row.sText);
      EXPECT_EQ(w->width(), row.iWidth);
      // "Save" is 57 wide, so its text may take at most 49 pixels.
      EXPECT_LE(fm.horizontalAdvance(button->text()) + 8, button->width());  // room for the frame
    } else {
      EXPECT_EQ(w->width(), row.iWidth);
    }
  }
  auto* cmbID = Control<QComboBox>("cmbID");
  EXPECT_FALSE(cmbID->isEditable());
  ASSERT_EQ(cmbID->count(), 5);
  // Index and slot number differ by one: index 0 shows "1", index 4 shows "5".
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cmbID->itemText(i).toStdString(), std::to_string(i + 1));
  auto* password = Control<QLineEdit>("txtPassword");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // displayText() gives the masked form, one mask character for each of the six in "s3cret", where
  // text() would give the password itself.
  EXPECT_EQ(password->displayText().toStdString(), "******");
  auto* timer = f.findChild<QTimer*>("Timer1");
  // The child found by name and the public member must be one object. A mismatch stops the test
  // before the pointer is used.
  ASSERT_EQ(timer, f.Timer1);
  EXPECT_FALSE(timer->isActive());
}

TEST_F(WindowTest, StartUpShowsSlotOneWithTheDefaultsAndTheProgramFolder) {
  Form();
  EXPECT_EQ(Form().windowTitle().toStdString(), std::string(" - Larkspan (v") + LARKSPAN_VERSION_TEXT + ")");
  EXPECT_EQ(Control<QComboBox>("cmbID")->currentText().toStdString(), "1");
  EXPECT_EQ(Text("txtDevice"), "sw1.example.net");
  EXPECT_EQ(Text("txtInterface"), "");
  EXPECT_EQ(Text("txtOutputPath"), folder.Path());
  EXPECT_EQ(Text("txtUser"), "monitor");
  EXPECT_EQ(Text("txtPassword"), "s3cret");
  EXPECT_EQ(Text("lblException"), "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // getcwd() returns no trailing slash while the folder's path ends in one. With the form up, the
  // process must be working in the program folder.
  EXPECT_EQ(std::string(cwd) + "/", folder.Path());
  EXPECT_TRUE(window.Errors.empty());
}

TEST_F(WindowTest, ChoosingSlotTwoEmptiesTheSlotFieldsButKeepsTheOutputPath) {
  Form();
  SelectSlot(2);
  for (const char* box : {"txtDevice", "txtInterface", "txtUser", "txtPassword", "lblException"})
    EXPECT_EQ(Text(box), "") << box;
  // The output path is one setting for the whole program, held outside Settings::Slots, so
  // changing the slot leaves it alone.
  EXPECT_EQ(Text("txtOutputPath"), folder.Path());
}

TEST_F(WindowTest, TypedTextIsDiscardedOnSwitchingAwayAndBack) {
  Form();
  for (const char* box : {"txtDevice", "txtInterface", "txtOutputPath", "txtUser", "txtPassword"}) {
    auto* edit = Control<QLineEdit>(box);
    // With everything selected, the keystrokes replace the old text instead of being added to it.
    edit->selectAll();
    QTest::keyClicks(edit, "typed");
  }
  // Proves that the typing arrived; without it the checks after switching back could pass with
  // nothing typed.
  ASSERT_EQ(Text("txtDevice"), "typed");
  SelectSlot(3);
  SelectSlot(1);
  EXPECT_EQ(Text("txtDevice"), "sw1.example.net");
  EXPECT_EQ(Text("txtInterface"), "");
  EXPECT_EQ(Text("txtOutputPath"), folder.Path());
  EXPECT_EQ(Text("txtUser"), "monitor");
  EXPECT_EQ(Text("txtPassword"), "s3cret");
}

TEST_F(WindowTest, ReadRestoresTheDefaultsOfSlotOneAndKeepsItsInterface) {
  Form();
  // As "Save" leaves slot 1 and the output folder.
  Settings::Slots[1].sDevice = "other";
  Settings::Slots[1].sUser = "someone";
  Settings::Slots[1].sPassword = "pw";
  Settings::Slots[1].sInterface = "gi5/34";
  // This counter and the poll interval get values unlike their defaults, so that the reset shows:
  // 77 must become 0 and 5 must become 300.
  Settings::Slots[1].iBytesInPrev = 77;
  Settings::sOutputPath = "/elsewhere/";
  Settings::iPollSeconds = 5;
  QTest::mouseClick(Control<QPushButton>("cmbRead"), Qt::LeftButton);
  EXPECT_EQ(Text("txtDevice"), "sw1.example.net");
  // No interface is configured in this test, so "Read" has no default to put in its place and the
  // one in memory stays.
  EXPECT_EQ(Text("txtInterface"), "gi5/34");
  EXPECT_EQ(Text("txtOutputPath"), folder.Path());
  EXPECT_EQ(Text("txtUser"), "monitor");
  EXPECT_EQ(Text("txtPassword"), "s3cret");
  EXPECT_EQ(Settings::Slots[1].iBytesInPrev, 0);
  EXPECT_EQ(Settings::iPollSeconds, 300);
  // The whole list is compared, so the cursor must turn busy once and be put back once, in that
  // order.
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
}

TEST_F(WindowTest, AConfiguredInterfaceAndProgramFolderFillSlotOneAtStartUpAndOnRead) {
  Platform::tConfig config;
  config.sDefaultDevice = "sw1.example.net";
  config.sDefaultInterface = "gi5/34";
  config.sProgramFolder = folder / "demo/out";  // missing: created
  // Has to come before Form(), because start-up fills slot 1 from these values.
  Settings::ApplyConfig(config);
  Form();
  EXPECT_EQ(Text("txtInterface"), "gi5/34");
  // The folder was configured without a trailing slash; the setting gains one.
  EXPECT_EQ(Text("txtOutputPath"), folder / "demo/out/");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd) + "/", folder / "demo/out/");

  // As "Save" leaves slot 1: "Read" brings the configured interface back.
  Settings::Slots[1].sInterface = "gi1/1";
  Settings::sOutputPath = "/elsewhere/";
  QTest::mouseClick(Control<QPushButton>("cmbRead"), Qt::LeftButton);
  EXPECT_EQ(Text("txtInterface"), "gi5/34");
  EXPECT_EQ(Text("txtOutputPath"), folder / "demo/out/");
  SelectSlot(2);
  EXPECT_EQ(Text("txtInterface"), "");  // only slot 1 has defaults
}

TEST_F(WindowTest, ReadOnAnotherSlotShowsThatSlotAsMemoryHoldsIt) {
  Form();
  Settings::Slots[4].sDevice = "sw4";
  Settings::Slots[4].sInterface = "gi0/4";
  SelectSlot(4);
  // Changes the box only, not Settings::Slots[4], so "Read" must bring back "sw4" from memory
  // rather than a default.
  Control<QLineEdit>("txtDevice")->setText("typed");
  QTest::mouseClick(Control<QPushButton>("cmbRead"), Qt::LeftButton);
  EXPECT_EQ(Text("txtDevice"), "sw4");
  EXPECT_EQ(Text("txtInterface"), "gi0/4");
}

TEST_F(WindowTest, AboutShowsTheVersionText) {
  Form();
  QTest::mouseClick(Control<QPushButton>("About"), Qt::LeftButton);
  // Stops here if no message was recorded, since the next lines index the first one.
  ASSERT_EQ(window.Messages.size(), 1u);
  EXPECT_EQ(window.Messages[0], LARKSPAN_VERSION_TEXT);
  EXPECT_EQ(window.Messages[0], Console::GetVersionText(""));
}

}  // namespace
}  // namespace WindowTests
