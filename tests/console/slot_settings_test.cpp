/*
 * Checks how the settings typed for a numbered slot travel from the edit boxes through
 * cmdSaveClick into a registry store file, and back out through LoadSlotFromStore and
 * SetReportSlot. The tests share global state (the slots, the output path, the company name and
 * the scrambler key), so the fixture resets it before and after each test and opens a store in a
 * temporary folder. Expected results are read straight from the store, independently of the
 * loading code, and failures are checked for what they leave behind in the store, the slot and the
 * window.
 */
#include "console/slot_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "console/scrambler.h"
#include "history/layout.h"
#include "platform/registry.h"
#include "testsupport.h"

using namespace Console;
using namespace Settings;
using Platform::TRegDataType;
using Platform::TRegistry;

namespace {

const tScrambleKey kKey{31421, 6927, 48213};

// Opens the key without creating it, so a missing key gives an empty map and looking does not
// change the store. Tests use that emptiness to show that a key was not written.
std::map<std::string, Platform::tRegValue> ValuesOf(Platform::RegistryStore& store, const std::string& key) {
  TRegistry reg(store);
  std::map<std::string, Platform::tRegValue> m;
  if (reg.OpenKey(key, false))
    for (auto& v : reg.ReadAllValues()) m[v.sName] = v;
  return m;
}

}  // namespace

class SlotSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first because the key set below is itself a global. Tests that need no key
    // clear it again themselves.
    ResetGlobals();
    ScrambleKey = kKey;
    bScrambleKeySet = true;
    OpenStore();
  }
  void TearDown() override { ResetGlobals(); }
  // p.Machine is a plain pointer into the store that the unique_ptr owns. Anything that replaces
  // the store must go through here, or p.Machine would still point at the destroyed one.
  void OpenStore() {
    store = Platform::RegistryStore::Open(tmp / "machine.db");
    p.Machine = store.get();
  }
  // Lays down what the sampler keeps under the interface key: a value of its own and a
  // day and a year key.
  void WriteHistory(int N) {
    // One TRegistry serves all three keys: each OpenKey moves it, and the writes that follow land
    // in the key opened last. The old device name is there to be overwritten by a save, the note
    // to survive it. Value 261 belongs to the same day as the day key, since 18 September is day
    // 261 of 2017 (243 days to the end of August, plus 18).
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey(History::InterfaceKey(N), true));
    reg.WriteString("Sampler Note", "keep");
    reg.WriteString("Device", "old-device");
    ASSERT_TRUE(reg.OpenKey(History::DayKey(N, LarkspanLib::EncodeDate(2017, 9, 18)), true));
    reg.WriteString(History::SampleName(1, History::kTime), "00:00:01");
    ASSERT_TRUE(reg.OpenKey(History::YearKey(N, 2017), true));
    reg.WriteString(History::DayName(261, History::kBytesIn), "12345");
  }

  // Must stay declared before tp, which takes its path on construction. Members are destroyed in
  // reverse order, so the store in tp closes before the folder goes.
  TestSupport::TempFolder tmp;
  TestSupport::TestPlatform tp{0, tmp.Path()};
  TestSupport::FakeWindowServices& window = tp.window;
  std::unique_ptr<Platform::RegistryStore>& store = tp.machine;
  Platform::tPlatform& p = tp.p;
  // The password holds the single byte E9, which is not valid UTF-8 here, so the tests also show
  // that passwords are handled as raw bytes. It is six bytes long.
  const tEditBoxes boxes{"sw1.example:2323", "gi5/34", "/srv/reports", "ops", "s3cr\xe9t"};
};

TEST_F(SlotSettingsTest, SaveWritesTheFiveValuesAndTouchesNothingElse) {
  WriteHistory(2);
  const auto dayBefore = ValuesOf(*store, History::DayKey(2, LarkspanLib::EncodeDate(2017, 9, 18)));
  const auto yearBefore = ValuesOf(*store, History::YearKey(2, 2017));

  cmdSaveClick(p, 2, boxes);
  EXPECT_EQ(tp.clock.iSleptMs, 100) << "Save waits 100 ms, on the clock";

  // With no company name set, its place in the path stays empty and two backslashes meet. The next
  // test fills that place.
  auto values = ValuesOf(*store, "\\SOFTWARE\\\\LarkspanSrvc\\Interface2");
  struct Row {
    const char* name;
    TRegDataType type;
    std::string data;
  } rows[] = {
      {"Device", TRegDataType::rdString, "sw1.example:2323"},
      {"Interface", TRegDataType::rdString, "gi5/34"},
      {"Output Path", TRegDataType::rdString, "/srv/reports"},
      {"User", TRegDataType::rdString, "ops"},
      {"Password Encrypted", TRegDataType::rdBinary, ScramblePassword("s3cr\xe9t", kKey)},
      {"Sampler Note", TRegDataType::rdString, "keep"},
  };
  // Five saved values plus the sampler's note. The count is taken before the loop because
  // operator[] would add an empty entry for a missing name and hide the gap.
  EXPECT_EQ(values.size(), std::size(rows));
  for (const Row& r : rows) {
    EXPECT_EQ(values[r.name].Type, r.type) << r.name;
    EXPECT_EQ(values[r.name].sData, r.data) << r.name;
  }
  // Scrambling keeps the length: six password bytes give six stored bytes.
  EXPECT_EQ(values["Password Encrypted"].sData.size(), 6u);
  EXPECT_EQ(ValuesOf(*store, History::DayKey(2, LarkspanLib::EncodeDate(2017, 9, 18))).size(),
            dayBefore.size());
  EXPECT_EQ(ValuesOf(*store, History::YearKey(2, 2017)).at("261-BytesIn").sData,
            yearBefore.at("261-BytesIn").sData);
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey(History::InterfaceKey(2), false));
  // The day and year keys are both direct children of the interface key, so a save that rebuilt
  // that key would lose them.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"2017", "2017-09-18"}));

  EXPECT_EQ(Slots[2].sDevice, "sw1.example:2323");
  EXPECT_EQ(Slots[2].sInterface, "gi5/34");
  EXPECT_EQ(Slots[2].sUser, "ops");
  EXPECT_EQ(Slots[2].sPassword, "s3cr\xe9t");
  EXPECT_EQ(sOutputPath, "/srv/reports") << "taken as typed, no final slash added";
  EXPECT_EQ(Slots[1].sDevice, "");
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  EXPECT_TRUE(window.Messages.empty());

  tLarkspanRec back;
  ASSERT_TRUE(LoadSlotFromStore(p, 2, back));
  EXPECT_EQ(back.sDevice, "sw1.example:2323");
  EXPECT_EQ(back.sInterface, "gi5/34");
  EXPECT_EQ(back.sUser, "ops");
  EXPECT_EQ(back.sPassword, "s3cr\xe9t");
  // Slot 3 was never saved, so its key is missing and the load reports false instead of raising an
  // error.
  EXPECT_FALSE(LoadSlotFromStore(p, 3, back));
}

TEST_F(SlotSettingsTest, CompanyNameGoesIntoThePath) {
  sCompany = "Acme";
  cmdSaveClick(p, 5, boxes);
  EXPECT_EQ(ValuesOf(*store, "\\SOFTWARE\\Acme\\LarkspanSrvc\\Interface5").size(), 5u);
  EXPECT_TRUE(ValuesOf(*store, "\\SOFTWARE\\LarkspanSrvc\\Interface5").empty());
}

TEST_F(SlotSettingsTest, EmptyPasswordIsAnEmptyBinaryValueEvenWithoutAKey) {
  // There is nothing to scramble in an empty password, so neither the save nor the load below may
  // ask for the key.
  bScrambleKeySet = false;
  ScrambleKey = {};
  tEditBoxes noPassword = boxes;
  noPassword.sPassword = "";
  cmdSaveClick(p, 1, noPassword);
  auto values = ValuesOf(*store, History::InterfaceKey(1));
  EXPECT_EQ(values["Password Encrypted"].Type, TRegDataType::rdBinary);
  EXPECT_EQ(values["Password Encrypted"].sData, "");
  tLarkspanRec back;
  ASSERT_TRUE(LoadSlotFromStore(p, 1, back));
  EXPECT_EQ(back.sPassword, "");
}

TEST_F(SlotSettingsTest, WithoutAScramblerKeyAPasswordIsNeitherSavedNorRead) {
  cmdSaveClick(p, 1, boxes);  // stored with the key
  bScrambleKeySet = false;
  ScrambleKey = {};
  // Clearing the slots removes what the first save left in memory, so an empty device name
  // afterwards proves that the refused save did not fill the slot.
  Slots = {};
  tEditBoxes other = boxes;
  other.sDevice = "sw9";
  try {
    cmdSaveClick(p, 1, other);
    FAIL() << "saved without a scrambler key";
  } catch (const LarkspanLib::EConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("No scrambler key is configured"), std::string::npos) << e.what();
  }
  // The refusal has to come before the first write: the store still has the first save's device,
  // not sw9.
  EXPECT_EQ(ValuesOf(*store, History::InterfaceKey(1))["Device"].sData, "sw1.example:2323");
  EXPECT_EQ(Slots[1].sDevice, "");
  tLarkspanRec back;
  EXPECT_THROW(LoadSlotFromStore(p, 1, back), LarkspanLib::EConfigError);
  EXPECT_EQ(back.sDevice, "");
}

TEST_F(SlotSettingsTest, ReadOnlyStore) {
  WriteHistory(1);  // Interface1 exists, Interface2 does not
  // The store is closed before its file mode changes, because permissions are checked when a file
  // is opened. OpenStore then gives p.Machine the new store.
  store.reset();
  ASSERT_EQ(chmod((tmp / "machine.db").c_str(), 0400), 0);
  OpenStore();

  // The key can neither be opened nor created: the store's error, nothing changed.
  try {
    cmdSaveClick(p, 2, boxes);
    FAIL() << "no error";
  } catch (const Platform::ERegistryError& e) {
    EXPECT_STREQ(e.what(), "Failed to create key \\SOFTWARE\\\\LarkspanSrvc\\Interface2");
  }
  EXPECT_EQ(Slots[2].sDevice, "");
  EXPECT_EQ(sOutputPath, "");
  EXPECT_TRUE(window.Messages.empty());
  // The cursor returns to the arrow even though the error leaves cmdSaveClick as an exception.
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));

  // The key opens but the first value cannot be written: the slot already holds the texts.
  try {
    cmdSaveClick(p, 1, boxes);
    FAIL() << "no error";
  } catch (const Platform::ERegistryError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Device'");
  }
  EXPECT_EQ(Slots[1].sDevice, "sw1.example:2323");
  EXPECT_EQ(ValuesOf(*store, History::InterfaceKey(1))["Device"].sData, "old-device");
  EXPECT_TRUE(window.Messages.empty());
}

// A store file that others may read (an older or copied one) is made private before a
// password goes into it, with its -wal and -shm files.
TEST_F(SlotSettingsTest, SaveMakesAStoreOthersCouldReadPrivate) {
  WriteHistory(2);  // the -wal and -shm files exist while the store is open
  const std::string file = tmp / "machine.db";
  // The empty suffix stands for the database file itself.
  for (const char* suffix : {"", "-wal", "-shm"})
    ASSERT_EQ(chmod((file + suffix).c_str(), 0644), 0) << suffix;
  cmdSaveClick(p, 2, boxes);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(stat((file + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  EXPECT_EQ(ValuesOf(*store, History::InterfaceKey(2))["Password Encrypted"].sData,
            ScramblePassword(boxes.sPassword, kKey));
}

// What a report of a slot reads: each setting as given, else as the window has it.
TEST_F(SlotSettingsTest, AReportSlotTakesWhatIsGivenAndTheRestFromTheStore) {
  cmdSaveClick(p, 2, boxes);
  // Emptied so that the device and interface expected below can only come from the store.
  Slots[2] = tLarkspanRec{};
  // Noon of that day, which the rows expect as the last poll time when none is given.
  tp.clock.tNow = LarkspanLib::EncodeDate(2017, 9, 18) + 0.5;
  SetAppFolder(tmp / "program");
  // An output path that is given gets a final slash, an empty one stays empty, and a missing one
  // becomes the program folder, not the stored /srv/reports. Slot 4 has nothing stored, so it
  // needs both device and interface; with only one the call returns false and leaves the slot and
  // the output path alone.
  struct Row {
    const char* sCase;
    int N;
    tReportSlot given;
    bool bSet;
    const char* sDevice;
    const char* sInterface;
    double dtLastPolled;
    std::string sOutputPath;
  } rows[] = {
      {"nothing given", 2, {}, true, "sw1.example:2323", "gi5/34", tp.clock.tNow, tmp / "program/"},
      {"all given", 2, {"sw9", "gi1/1", 42000.25, "/srv/out"}, true, "sw9", "gi1/1", 42000.25, "/srv/out/"},
      {"the interface given",
       2,
       {std::nullopt, "gi1/1", std::nullopt, ""},
       true,
       "sw1.example:2323",
       "gi1/1",
       tp.clock.tNow,
       ""},
      {"both given, nothing stored",
       4,
       {"sw9", "gi1/1", std::nullopt, std::nullopt},
       true,
       "sw9",
       "gi1/1",
       tp.clock.tNow,
       tmp / "program/"},
      {"one given, nothing stored",
       4,
       {"sw9", std::nullopt, std::nullopt, std::nullopt},
       false,
       "",
       "",
       0,
       "before"},
  };
  for (const Row& r : rows) {
    Slots[r.N] = tLarkspanRec{};
    // A marker that differs from every path a successful call sets, so an untouched output path
    // can be told from one that was written.
    sOutputPath = "before";
    EXPECT_EQ(SetReportSlot(p, r.N, r.given), r.bSet) << r.sCase;
    EXPECT_EQ(Slots[r.N].sDevice, r.sDevice) << r.sCase;
    EXPECT_EQ(Slots[r.N].sInterface, r.sInterface) << r.sCase;
    EXPECT_EQ(Slots[r.N].dtLastPolled, r.dtLastPolled) << r.sCase;
    EXPECT_EQ(sOutputPath, r.sOutputPath) << r.sCase;
    EXPECT_EQ(Slots[r.N].sPassword, "") << r.sCase << ": the password stays in the store";
  }
}
