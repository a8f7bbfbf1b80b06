/*
 * Checks the CSV inventory of slots from text to store: parsing a file into rows, importing the
 * rows, then listing and removing what was stored. An import checks the whole file before it
 * writes, so a refused one leaves the store as it was. Passwords are scrambled on the way in,
 * which needs the global key and its flag; the fixture sets both before a test and reads passwords
 * back in clear.
 */
#include "console/slot_inventory.h"

#include <gtest/gtest.h>

#include "console/scrambler.h"
#include "console/slot_settings.h"
#include "history/layout.h"
#include "platform/config.h"
#include "platform/registry.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "testsupport.h"

using namespace Console;
using Platform::TRegistry;

namespace {

const Settings::tScrambleKey kKey{31421, 6927, 48213};

}  // namespace

class SlotInventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::ResetGlobals();
    Settings::ScrambleKey = kKey;
    Settings::bScrambleKeySet = true;
  }
  void TearDown() override { Settings::ResetGlobals(); }

  // The default mode keeps group and others out, as an import demands of a file that holds
  // passwords. The counter gives each call a new file, so the mode of an earlier one can't linger.
  std::string File(const std::string& text, unsigned mode = 0600) {
    const std::string name = tmp / ("inventory" + std::to_string(++iFiles) + ".csv");
    TestSupport::WriteFile(name, text, mode);
    return name;
  }
  std::string Value(int N, const std::string& name) {
    TRegistry reg(*tp.machine);
    if (!reg.OpenKey(History::InterfaceKey(N), false) || !reg.ValueExists(name)) return "<none>";
    return name == "Password Encrypted" ? UnscramblePassword(reg.ReadBinaryData(name), kKey)
                                        : reg.ReadString(name);
  }

  TestSupport::TempFolder tmp;
  TestSupport::TestPlatform tp{0, tmp.Path()};
  Platform::tPlatform& p = tp.p;
  int iFiles = 0;
};

TEST_F(SlotInventoryTest, RowsParseWithQuotesLineEndsAndColumnsInAnyOrder) {
  const std::vector<tSlotRow> rows = ParseSlotInventory(
      "Interface, DEVICE ,slot,password,user\r\n"
      "gi0/1,sw1:2323,7,\"pa,ss\"\"word\",ops\r\n"
      "\n"
      "\"Gi0/2\",ssh://sw2,,,\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].N, 7);
  EXPECT_EQ(rows[0].sDevice, "sw1:2323");
  EXPECT_EQ(rows[0].sInterface, "gi0/1");
  EXPECT_EQ(rows[0].sPassword, "pa,ss\"word");
  EXPECT_EQ(rows[0].sUser, "ops");
  EXPECT_FALSE(rows[0].sGroup);
  EXPECT_EQ(rows[1].N, 0) << "an empty slot takes the next free number on import";
  EXPECT_EQ(rows[1].sDevice, "ssh://sw2");
  EXPECT_EQ(rows[1].iLine, 4);
}

TEST_F(SlotInventoryTest, ARowThatDoesNotParseNamesItsLine) {
  const char* header = "slot,device,interface,user,password\n";
  struct {
    std::string sText;
    std::string sMessage;
  } cases[] = {
      {std::string(header) + "1,sw1,gi0/1,u,p\n2,sw1,gi0/2,u\n", "line 3: 4 fields where the header has 5"},
      {std::string(header) + "0,sw1,gi0/1,u,p\n", "line 2: the slot \"0\" is not a number from 1 to 999999"},
      {std::string(header) + "1000000,sw1,gi0/1,u,p\n", "line 2: the slot \"1000000\" is not a number"},
      {std::string(header) + "x1,sw1,gi0/1,u,p\n", "line 2: the slot \"x1\" is not a number"},
      {std::string(header) + "5,sw1,gi0/1,u,p\n5,sw2,gi0/1,u,p\n",
       "line 3: slot 5 is given on an earlier line too"},
      {std::string(header) + "1,,gi0/1,u,p\n", "line 2: the device is empty"},
      {std::string(header) + "1,sw1, ,u,p\n", "line 2: the interface is empty"},
      {std::string(header) + "1,sw1:99999,gi0/1,u,p\n", "line 2: the device \"sw1:99999\""},
      {std::string(header) + "1,sw1,\"gi0/1\nreload\",u,p\n", "line 2: a quoted field has no closing quote"},
      {std::string(header) + "1,sw1,gi0/1\treload,u,p\n", "line 2: a field holds a control character"},
      {std::string(header) + "1,sw1,\"gi0/1\"x,u,p\n", "line 2: text after a quoted field's closing quote"},
      {"slot,device,port\n", "line 1: unknown column \"port\""},
      {"device,device,interface\n", "line 1: the column device is named twice"},
      {"slot,device\n1,sw1\n", "line 1: the header names no interface column"},
      {"", "line 1: no header"},
  };
  for (const auto& c : cases) {
    try {
      ParseSlotInventory(c.sText);
      ADD_FAILURE() << "accepted: " << c.sText;
    } catch (const LarkspanLib::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.sMessage, 0), 0u) << e.what() << "\nwanted: " << c.sMessage;
    }
  }
}

// Rows are stored as Save stores a slot; numbers not given take the lowest free ones (the
// store's slots and the file's own are taken); slots far above the window's five work.
TEST_F(SlotInventoryTest, ImportStoresEveryRowAndListAndRemoveSeeThem) {
  Settings::DefaultPassword = "fleet-default";
  {
    // Slot 1 already exists, with a day of history, so its row in the file is an update and its
    // number isn't free.
    TRegistry reg(*tp.machine);
    ASSERT_TRUE(reg.OpenKey(History::InterfaceKey(1), true));
    reg.WriteString("Device", "old");
    ASSERT_TRUE(reg.OpenKey(History::DayKey(1, LarkspanLib::EncodeDate(2017, 9, 18)), true));
    reg.WriteString(History::SampleName(1, History::kTime), "00:00:01");
  }
  // 1, 3 and 123456 are taken by the store or the file, even where their line comes later, so the
  // two rows without a number get 2 and 4. Slot 3's empty password takes the default, and slot 1's
  // empty group is not stored.
  const tImportResult r = ImportSlots(p, File("slot,device,interface,user,password,group\n"
                                              ",sw1,gi0/1,ops,secret,branch\n"
                                              "3,sw1,gi0/2,ops,,\n"
                                              ",sw2,gi0/1,ops,other,\n"
                                              "123456,sw3,gi0/9,ops,x,core\n"
                                              "1,sw9,gi1/1,adm,y,\n"));
  EXPECT_EQ(r.Added, (std::vector<int>{2, 3, 4, 123456}));
  EXPECT_EQ(r.Updated, (std::vector<int>{1}));
  EXPECT_EQ(Value(2, "Device"), "sw1");
  EXPECT_EQ(Value(2, "Password Encrypted"), "secret");
  EXPECT_EQ(Value(2, "Group"), "branch");
  EXPECT_EQ(Value(3, "Password Encrypted"), "fleet-default");
  EXPECT_EQ(Value(4, "Interface"), "gi0/1");
  EXPECT_EQ(Value(123456, "Device"), "sw3");
  EXPECT_EQ(Value(1, "Device"), "sw9");
  EXPECT_EQ(Value(1, "Group"), "<none>");

  Settings::tLarkspanRec slot;
  ASSERT_TRUE(LoadSlotFromStore(p, 123456, slot));
  EXPECT_EQ(slot.sPassword, "x");

  std::vector<tSlotListing> listing = ListSlots(p);
  ASSERT_EQ(listing.size(), 5u);
  EXPECT_EQ(listing.back().N, 123456);
  EXPECT_EQ(listing.back().sGroup, "core");
  EXPECT_TRUE(listing.back().bPasswordSet);

  // Both ends belong to the range; 4 and 123456 remain. Numbers without a slot are passed over, so
  // 5 to 100 gives an empty list and no error.
  EXPECT_EQ(RemoveSlots(p, 1, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Value(1, "Device"), "<none>");
  EXPECT_EQ(Value(2, "Password Encrypted"), "<none>");
  TRegistry reg(*tp.machine);
  EXPECT_TRUE(reg.KeyExists(History::DayKey(1, LarkspanLib::EncodeDate(2017, 9, 18)))) << "the history stays";
  listing = ListSlots(p);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing.front().N, 4);
  EXPECT_TRUE(RemoveSlots(p, 5, 100).empty());
}

// Nothing half imported: a bad row refuses the file before anything is stored, and so does
// a readable file with passwords (a file without any may be readable).
TEST_F(SlotInventoryTest, ARefusedFileStoresNothing) {
  const std::string header = "slot,device,interface,user,password\n";
  // The first row is good, yet it isn't stored either, because of the empty interface in the
  // second.
  EXPECT_THROW(ImportSlots(p, File(header + "1,sw1,gi0/1,u,p\n2,sw1,,u,p\n")), LarkspanLib::EConvertError);
  // 0644 lets others read the passwords; 0620 lets the group write without reading, which is
  // refused too.
  EXPECT_THROW(ImportSlots(p, File(header + "1,sw1,gi0/1,u,p\n", 0644)), Platform::EConfigNotPrivate);
  EXPECT_THROW(ImportSlots(p, File(header + "1,sw1,gi0/1,u,p\n", 0620)), Platform::EConfigNotPrivate);
  EXPECT_THROW(ImportSlots(p, tmp.Path()), LarkspanLib::EInOutError);
  EXPECT_TRUE(ListSlots(p).empty());

  EXPECT_EQ(ImportSlots(p, File(header + "1,sw1,gi0/1,u,\n", 0644)).Added, std::vector<int>{1});

  // Without a key the password can't be scrambled, so the import is refused and slot 1 stays the
  // only one.
  Settings::bScrambleKeySet = false;
  EXPECT_THROW(ImportSlots(p, File(header + "2,sw1,gi0/2,u,p\n")), LarkspanLib::EConfigError);
  EXPECT_EQ(ListSlots(p).size(), 1u);
}
