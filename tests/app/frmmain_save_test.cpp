// "Save" in the window: the edit boxes go into the selected slot and its interface key.
#include <sys/stat.h>

#include <QTest>
#include <map>

#include "console/scrambler.h"
#include "history/layout.h"
#include "platform/registry.h"
#include "window_fixture.h"

namespace WindowTests {
namespace {

// Shared by the fixture and the expected value, so the test can scramble the password itself and
// compare the bytes.
const Settings::tScrambleKey kKey{31421, 6927, 48213};

// Types into the boxes as a user would, then inspects the store with types and raw data, beyond
// what the form shows.
class WindowSaveTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Settings::ScrambleKey = kKey;
    Settings::bScrambleKeySet = true;
    OpenStore();
  }
  // Kept apart from SetUp because the test of a failing store opens the file a second time.
  void OpenStore() {
    store = Platform::RegistryStore::Open(folder / "machine.db");
    bundle.Machine = store.get();
  }
  void Type(const char* box, const std::string& text) {
    auto* edit = Control<QLineEdit>(box);
    // keyClicks inserts at the cursor, so the old text has to be selected and deleted first.
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, QString::fromLocal8Bit(text));
  }
  void TypeSlot(const Console::tEditBoxes& b) {
    Type("txtDevice", b.sDevice);
    Type("txtInterface", b.sInterface);
    Type("txtOutputPath", b.sOutputPath);
    Type("txtUser", b.sUser);
    Type("txtPassword", b.sPassword);
  }
  void ClickSave() { QTest::mouseClick(Control<QPushButton>("cmdSave"), Qt::LeftButton); }
  // Indexes the values by name for lookup in any order; a key that cannot be opened gives an empty
  // map.
  std::map<std::string, Platform::tRegValue> ValuesOf(const std::string& key) {
    Platform::TRegistry reg(*store);
    std::map<std::string, Platform::tRegValue> m;
    if (reg.OpenKey(key, false))
      for (auto& v : reg.ReadAllValues()) m[v.sName] = v;
    return m;
  }

  std::unique_ptr<Platform::RegistryStore> store;
  const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
};

// Seeds neighbours at three levels, in the interface key and in its day and year keys, so that a
// save which clears or rewrites more than its own five values is noticed.
TEST_F(WindowSaveTest, SaveWritesTheFiveValuesUnderTheInterfaceKeyAndNothingElse) {
  {
    // The inner block closes this registry object before the form starts writing.
    Platform::TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey(History::InterfaceKey(2), true));
    reg.WriteString("Sampler Note", "keep");
    ASSERT_TRUE(reg.OpenKey(History::DayKey(2, day), true));
    // The largest 32-bit value, kept as text, must come back unchanged.
    reg.WriteString(History::SampleName(1, History::kInBytes), "4294967295");
    ASSERT_TRUE(reg.OpenKey(History::YearKey(2, 2017), true));
    reg.WriteString(History::DayName(261, History::kBytesIn), "12345");
  }
  Form();
  SelectSlot(2);
  TypeSlot({"sw2.example:2323", "gi5/34", "/srv/reports", "ops", "pa55"});
  ClickSave();

  EXPECT_TRUE(window.Errors.empty()) << (window.Errors.empty() ? "" : window.Errors[0]);
  EXPECT_TRUE(window.Messages.empty());
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  // The path is written out here instead of taken from InterfaceKey, which pins the stored layout,
  // doubled backslash included.
  auto values = ValuesOf("\\SOFTWARE\\\\LarkspanSrvc\\Interface2");
  struct Row {
    const char* name;
    Platform::TRegDataType type;
    std::string data;
  } rows[] = {
      {"Device", Platform::TRegDataType::rdString, "sw2.example:2323"},
      {"Interface", Platform::TRegDataType::rdString, "gi5/34"},
      {"Output Path", Platform::TRegDataType::rdString, "/srv/reports"},
      {"User", Platform::TRegDataType::rdString, "ops"},
      {"Password Encrypted", Platform::TRegDataType::rdBinary, Console::ScramblePassword("pa55", kKey)},
      {"Sampler Note", Platform::TRegDataType::rdString, "keep"},
  };
  // Counted before the loop, because looking up a missing name with [] would add an entry. Five
  // saved values and the seeded note make six.
  EXPECT_EQ(values.size(), std::size(rows));
  for (const Row& r : rows) {
    EXPECT_EQ(values[r.name].Type, r.type) << r.name;
    EXPECT_EQ(values[r.name].sData, r.data) << r.name;
  }
  auto dayValues = ValuesOf(History::DayKey(2, day));
  ASSERT_EQ(dayValues.size(), 1u);
  EXPECT_EQ(dayValues["00001-InBytes"].sData, "4294967295");
  auto yearValues = ValuesOf(History::YearKey(2, 2017));
  ASSERT_EQ(yearValues.size(), 1u);
  EXPECT_EQ(yearValues["261-BytesIn"].sData, "12345");

  // Slot 2 in memory holds the saved texts: they come back after switching away.
  SelectSlot(1);
  SelectSlot(2);
  EXPECT_EQ(Text("txtDevice"), "sw2.example:2323");
  EXPECT_EQ(Text("txtInterface"), "gi5/34");
  EXPECT_EQ(Text("txtUser"), "ops");
  EXPECT_EQ(Text("txtPassword"), "pa55");
  EXPECT_EQ(Text("txtOutputPath"), "/srv/reports");
}

// An empty password still produces its value, of binary type and without data.
TEST_F(WindowSaveTest, EmptyPasswordIsStoredAsZeroBytes) {
  Form();
  TypeSlot({"sw1", "gi1/1", "/x/", "", ""});
  ClickSave();
  auto values = ValuesOf(History::InterfaceKey(1));
  // The type is checked as well, since looking up a missing name would also give empty data.
  EXPECT_EQ(values["Password Encrypted"].Type, Platform::TRegDataType::rdBinary);
  EXPECT_EQ(values["Password Encrypted"].sData, "");
  EXPECT_EQ(values["User"].sData, "");
}

// Two failures in one session: first a store that cannot be written, then a missing scrambler key.
TEST_F(WindowSaveTest, RegistryErrorsGoToTheErrorBoxAndTheBoxesKeepTheText) {
  // The store is closed before the mode changes and opened again after it, so the new handle meets
  // a file that is read-only.
  store.reset();
  ASSERT_EQ(chmod((folder / "machine.db").c_str(), 0400), 0);
  OpenStore();
  Form();
  SelectSlot(3);
  TypeSlot({"sw3", "gi3/3", "/y/", "u", "p"});
  ClickSave();
  ASSERT_EQ(window.Errors.size(), 1u);
  EXPECT_EQ(window.Errors[0], "Failed to create key \\SOFTWARE\\\\LarkspanSrvc\\Interface3");
  EXPECT_EQ(window.ErrorClasses[0], "ERegistryError");
  EXPECT_TRUE(window.Messages.empty());
  // The box keeps the typed text for another try, while the slot in memory stays as it was because
  // the write failed.
  EXPECT_EQ(Text("txtDevice"), "sw3");
  EXPECT_EQ(Settings::Slots[3].sDevice, "");

  // Without a scrambler key a password is not saved at all.
  Settings::bScrambleKeySet = false;
  Settings::ScrambleKey = {};
  ClickSave();
  // The store is still read-only, yet the second error is about the key, so the key is checked
  // before the registry failure can arise.
  ASSERT_EQ(window.Errors.size(), 2u);
  EXPECT_NE(window.Errors[1].find("No scrambler key is configured"), std::string::npos) << window.Errors[1];
  EXPECT_EQ(window.ErrorClasses[1], "EConfigError");
}

}  // namespace
}  // namespace WindowTests
