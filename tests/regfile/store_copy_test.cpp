// A whole hive copied between a file and a PostgreSQL database, both ways, and checked.
#include "regfile/store_copy.h"

#include <gtest/gtest.h>

#include "pg_cluster.h"
#include "testsupport.h"

using namespace Platform;
using TestSupport::PgCluster;
using TestSupport::TempFolder;

namespace {

// Fills hive stores through TRegistry, runs RegFile::CopyStore between them and compares the
// results as text. CopyError turns a refused copy into its message, or an empty string on success.
// Dump lists a store in the order it returns its entries, so equal dumps also mean equal order.
std::string CopyError(RegistryStore& from, RegistryStore& to, bool merge) {
  try {
    RegFile::CopyStore(from, to, merge);
  } catch (const ERegistryError& e) {
    return e.what();
  }
  return "";
}

// Every key with every value, as "path|name|type|data" lines, in the hive's order.
std::string Dump(RegistryStore& store) {
  std::string out;
  TRegistry reg(store);
  // Every level of the recursion moves the one shared reg. Nothing steps back up after a nested
  // walk, so the next OpenSubkey is called while reg still stands in a deeper key.
  std::function<void()> walk = [&] {
    for (const tRegValue& v : reg.ReadAllValues())
      out += reg.CurrentPath() + "|" + v.sName + "|" + RegTypeName(v.Type) + "|" + v.sData + "\n";
    for (const TRegistry::tSubkey& sub : reg.GetSubkeys()) {
      // The path gets its own line, or a key with neither values nor subkeys would leave no trace
      // in the dump.
      out += sub.sPath + "\n";
      reg.OpenSubkey(sub);
      walk();
    }
  };
  reg.OpenKey("\\", false);
  walk();
  return out;
}

}  // namespace

TEST(StoreCopy, FileToPostgresAndBackHoldsTheSameKeysAndValues) {
  TempFolder tmp;
  PgCluster& pg = PgCluster::Shared();
  auto file = RegistryStore::Open(tmp / "machine.db");
  {
    TRegistry reg(*file);
    ASSERT_TRUE(reg.OpenKey("\\", false));
    reg.WriteString("At the root", "r");
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface1", true));
    reg.WriteString("Device", "sw1");
    reg.WriteBinaryData("Password Encrypted", "\x00\xff", 2);
    reg.WriteInteger("Slot", 0x01020304);
    reg.WriteExpandString("Folder", "%HOME%");
    ASSERT_TRUE(reg.OpenKey("2017-09-18", true));
    // Dropping the leading 1 pads to five digits: i = 7 gives 100007, then "00007-Time".
    for (int i = 1; i <= 1500; ++i) reg.WriteString(std::to_string(100000 + i).substr(1) + "-Time", "t");
    ASSERT_TRUE(reg.CreateKey("\\SOFTWARE\\Empty key"));
  }
  auto server = RegistryStore::Open(pg.Uri(pg.NewDatabase()));
  const RegFile::tCopyTotals there = RegFile::CopyStore(*file, *server, false);
  EXPECT_EQ(there.iKeys, 5);  // SOFTWARE, LarkspanSrvc, Interface1, 2017-09-18, Empty key
  // One value at the root, four in Interface1 and 1500 in the dated key.
  EXPECT_EQ(there.iValues, 1505);
  auto back = RegistryStore::Open(tmp / "back.db");
  RegFile::CopyStore(*server, *back, false);
  EXPECT_EQ(Dump(*back), Dump(*file));
  EXPECT_EQ(Dump(*server), Dump(*file));
}

TEST(StoreCopy, TargetThatHoldsKeysIsRefusedUnlessMerged) {
  TempFolder tmp;
  auto source = RegistryStore::Open(tmp / "source.db");
  auto target = RegistryStore::Open(tmp / "target.db");
  {
    TRegistry reg(*source);
    ASSERT_TRUE(reg.OpenKey("\\K", true));
    reg.WriteString("Same", "from the source");
    reg.WriteString("b", "source only");
    TRegistry t(*target);
    ASSERT_TRUE(t.OpenKey("\\K", true));
    t.WriteString("SAME", "from the target");
    t.WriteString("a", "target only");
    t.WriteString("c", "target only");
  }
  EXPECT_EQ(CopyError(*source, *target, false),
            "The target " + tmp / "target.db" +
                " already holds keys or values; copy into an empty store, or add --merge");
  EXPECT_EQ(CopyError(*source, *target, true), "");
  TRegistry t(*target);
  ASSERT_TRUE(t.OpenKey("\\K", false));
  // Four names, not five: "Same" and "SAME" are one value, which takes the source's data and keeps
  // the target's spelling. The order ignores case; byte order would put "SAME" first.
  EXPECT_EQ(t.GetValueNames(), (std::vector<std::string>{"a", "b", "c", "SAME"}));
  EXPECT_EQ(t.ReadString("Same"), "from the source");
  EXPECT_EQ(t.ReadString("a"), "target only");
}
