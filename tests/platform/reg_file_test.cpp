#include "platform/reg_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "testsupport.h"

using namespace Platform;

namespace {

// Every value of a key and its subkeys, by "path|name" (path as stored).
std::map<std::string, tRegValue> Tree(RegistryStore& store, const std::string& path) {
  std::map<std::string, tRegValue> all;
  TRegistry reg(store);
  if (!reg.OpenKey(path, false)) return all;
  std::string stored = reg.CurrentPath();
  all[stored + "|(key)"] = tRegValue{};
  for (const tRegValue& v : reg.ReadAllValues()) all[stored + "|" + v.sName] = v;
  for (const std::string& sub : reg.GetKeyNames()) all.merge(Tree(store, path + "\\" + sub));
  return all;
}

std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace

class RegFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = RegistryStore::Open(tmp / "machine.db");
    user = RegistryStore::Open(tmp / "user.db");
    p.Machine = machine.get();
    p.User = user.get();
  }
  TestSupport::TempFolder tmp;
  std::unique_ptr<RegistryStore> machine, user;
  TPlatform p;
};

TEST(RegKeyNames, HiveAndPath) {
  struct Row { const char* text; THive hive; const char* path; } rows[] = {
      {"HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface2", THive::Machine, "\\SOFTWARE\\\\LarkspanSrvc\\Interface2"},
      {"hkey_local_machine\\SOFTWARE", THive::Machine, "\\SOFTWARE"},
      {"HKCU\\Software\\Larkspan", THive::User, "\\Software\\Larkspan"},
      {"HKEY_CURRENT_USER", THive::User, "\\"},
  };
  for (const Row& r : rows) {
    tRootedKey key = ParseRootedKey(r.text);
    EXPECT_EQ(key.Hive, r.hive) << r.text;
    EXPECT_EQ(key.sPath, r.path) << r.text;
  }
  for (const char* bad : {"HKCR\\x", "SOFTWARE\\x", "\\SOFTWARE", ""})
    EXPECT_THROW(ParseRootedKey(bad), ERegistryError) << bad;
}

TEST_F(RegFileTest, QueryListsValuesAndSubkeys) {
  const tRootedKey key = ParseRootedKey("HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface2");
  RegAdd(p, key, "User", "REG_SZ", "ops");
  RegAdd(p, key, "Password Encrypted", "REG_BINARY", "00e4ff");
  RegAdd(p, key, "Count", "REG_DWORD", "4294967295");
  RegAdd(p, key, "", "", "unnamed");
  RegAdd(p, ParseRootedKey("HKLM\\software\\larkspansrvc\\interface2\\2017"), "001-BytesIn", "", "5");
  EXPECT_EQ(RegQuery(p, key, std::nullopt),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\n"
            "    (Default)    REG_SZ    unnamed\n"
            "    Count    REG_DWORD    0xffffffff\n"
            "    Password Encrypted    REG_BINARY    00E4FF\n"
            "    User    REG_SZ    ops\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017\n");
  EXPECT_EQ(RegQuery(p, key, std::string("password encrypted")),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\n"
            "    Password Encrypted    REG_BINARY    00E4FF\n");
  EXPECT_THROW(RegQuery(p, key, std::string("Missing")), ERegistryError);
  EXPECT_THROW(RegQuery(p, ParseRootedKey("HKCU\\SOFTWARE"), std::nullopt), ERegistryError);

  struct Bad { const char* type; const char* data; } bad[] = {
      {"REG_BINARY", "0"}, {"REG_BINARY", "zz"}, {"REG_DWORD", "4294967296"}, {"REG_DWORD", "-1"},
      {"REG_DWORD", "0x"}, {"REG_DWORD", ""}, {"REG_MULTI_SZ", "a"},
  };
  for (const Bad& b : bad) EXPECT_THROW(RegAdd(p, key, "X", b.type, b.data), ERegistryError) << b.type << " " << b.data;
  EXPECT_FALSE(RegValueExists(p, key, "X"));
  EXPECT_TRUE(RegDelete(p, key, "user"));
  EXPECT_FALSE(RegDelete(p, key, "User"));
}

TEST_F(RegFileTest, ExportThenImportGivesBackEveryValue) {
  const std::string base = "\\SOFTWARE\\\\LarkspanSrvc\\Interface2";
  std::string longBinary;
  for (int i = 0; i < 300; ++i) longBinary.push_back(static_cast<char>(i));
  {
    TRegistry reg(*machine);
    ASSERT_TRUE(reg.OpenKey(base, true));
    reg.WriteString("Device", "sw1.example:2323");
    reg.WriteString("", "the unnamed value");
    reg.WriteString("Quote \"and\" back\\slash", "C:\\x\\ \"q\"");
    reg.WriteString("Lines", "one\r\ntwo");
    reg.WriteString("Zero", std::string("a\0b", 3));
    reg.WriteString("Empty", "");
    reg.WriteString("Gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac \xf0\x9f\x98\x80");  // UTF-8, one pair of surrogates
    reg.WriteString("Latin1", "caf\xe9 \xff");                            // not UTF-8
    reg.WriteExpandString("Expand", "%HOME%\\x");
    reg.WriteBinaryData("Password Encrypted", "\x00\xe4\x72", 3);
    reg.WriteBinaryData("No bytes", "", 0);
    reg.WriteBinaryData("Long", longBinary.data(), longBinary.size());
    reg.WriteInteger("Number", 0xDEADBEEF);
    ASSERT_TRUE(reg.OpenKey(base + "\\2017-09-18", true));
    reg.WriteString("00001-Time", "00:00:01");
    ASSERT_TRUE(reg.CreateKey(base + "\\Empty key\\Below"));
  }
  const std::string file = tmp / "interface2.reg";
  EXPECT_EQ(RegExport(p, ParseRootedKey("HKLM" + base), file), 4);
  const std::string bytes = TestSupport::ReadFile(file);
  ASSERT_EQ(bytes.rfind(Utf16("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\"
                              "LarkspanSrvc\\Interface2]\r\n"),
                        0),
            0u);

  TestSupport::TempFolder fresh;
  auto machine2 = RegistryStore::Open(fresh / "machine.db");
  auto user2 = RegistryStore::Open(fresh / "user.db");
  TPlatform p2;
  p2.Machine = machine2.get();
  p2.User = user2.get();
  EXPECT_EQ(RegImport(p2, file), 14);

  auto before = Tree(*machine, base), after = Tree(*machine2, base);
  ASSERT_EQ(before.size(), 18u);
  ASSERT_EQ(after.size(), before.size());
  for (auto& [name, v] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_EQ(after[name].sName, v.sName) << name;
    EXPECT_EQ(after[name].Type, v.Type) << name;
    EXPECT_EQ(after[name].sData, v.sData) << name;
  }
}

TEST_F(RegFileTest, ImportReadsTheOtherForms) {
  // REGEDIT4 in ASCII: hex(2) holds 8-bit characters; comments, blank lines, a
  // continuation, a deletion, the short hive name.
  const std::string regedit4 =
      "REGEDIT4\n"
      "\n"
      "; taken over from the old machine\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\2010-11-07]\n"
      "\"00288-Time\"=\"10:30\"\n"
      "\"00288-data\" = \"123\"\n"
      "\"Path\"=hex(2):25,48,4f,4d,45,25,00\n"
      "\"Bytes\"=hex:01,02,\\\n"
      "  03\n"
      "\"Old\"=-\n"
      "[HKCU\\Software\\Larkspan]\n"
      "\"LastException\"=\"x\"\n";
  TRegistry pre(*machine);
  ASSERT_TRUE(pre.OpenKey("\\SOFTWARE\\LarkspanSrvc\\2010-11-07", true));
  pre.WriteString("Old", "gone after the import");
  EXPECT_EQ(RegImportText(p, regedit4, "old.reg"), 6);
  TRegistry reg(*machine);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\2010-11-07", false));
  EXPECT_EQ(reg.ReadString("00288-data"), "123");
  EXPECT_EQ(reg.ReadString("Path"), "%HOME%");
  EXPECT_EQ(reg.GetDataType("Path"), TRegDataType::rdExpandString);
  EXPECT_EQ(reg.ReadBinaryData("Bytes"), "\x01\x02\x03");
  EXPECT_FALSE(reg.ValueExists("Old"));
  TRegistry cu(*user);
  ASSERT_TRUE(cu.OpenKey("\\Software\\Larkspan", false));
  EXPECT_EQ(cu.ReadString("LastException"), "x");

  // Version 5.00 in UTF-8 with a BOM and CR LF: hex(2) is UTF-16LE; dword:.
  const std::string utf8 =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface1]\r\n"
      "\"Device\"=\"sw\xc3\xa9\"\r\n"
      "\"Path\"=hex(2):25,00,48,00,00,00\r\n"
      "\"Count\"=dword:0000000a\r\n";
  EXPECT_EQ(RegImportText(p, utf8, "new.reg"), 3);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface1", false));
  EXPECT_EQ(reg.ReadString("Device"), "sw\xc3\xa9");
  EXPECT_EQ(reg.ReadString("Path"), "%H");
  auto all = reg.ReadAllValues();
  EXPECT_EQ(all.size(), 3u);
}

TEST_F(RegFileTest, MalformedFileIsRefusedWithItsLineAndChangesNothing) {
  const std::string head =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface1]\n"
      "\"Device\"=\"new\"\n"
      "\"Brand new\"=\"x\"\n"
      "[HKEY_CURRENT_USER\\Software\\Larkspan]\n"
      "\"LastException\"=\"y\"\n";
  struct Row { const char* name; std::string text; std::string message; } rows[] = {
      {"no header", "Windows Registry Editor\n", "bad.reg line 1: "},
      {"unclosed quote", head + "\"User\"=\"ops\n", "bad.reg line 8: the quoted text has no closing quote"},
      {"bad hex", head + "\"B\"=hex:0g\n", "bad.reg line 8: "},
      {"multi string", head + "\"M\"=hex(7):00,00\n", "bad.reg line 8: value type hex(7) is not supported"},
      {"unknown hive", head + "[HKEY_CLASSES_ROOT\\x]\n", "bad.reg line 8: unknown hive"},
      {"key deletion", head + "[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n", "bad.reg line 8: deleting a key"},
      {"no equals", head + "\"User\" \"ops\"\n", "bad.reg line 8: expected = after the value name"},
      {"stray text", head + "User=ops\n", "bad.reg line 8: "},
      {"dword too long", head + "\"N\"=dword:123456789\n", "bad.reg line 8: "},
      {"continued hex", head + "\"B\"=hex:01,\\\n  zz\n", "bad.reg line 8: "},
      {"odd UTF-16", head + "\"S\"=hex(2):41,00,42\n", "bad.reg line 8: "},
      {"value before key", "REGEDIT4\n\"A\"=\"b\"\n", "bad.reg line 2: a value before the first key"},
  };
  TRegistry reg(*machine);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface1", true));
  reg.WriteString("Device", "old");
  const auto before = Tree(*machine, "\\");
  for (const Row& r : rows) {
    try {
      RegImportText(p, r.text, "bad.reg");
      ADD_FAILURE() << r.name << ": imported";
    } catch (const ERegistryError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << r.name << ": " << e.what();
    }
    EXPECT_EQ(Tree(*machine, "\\").size(), before.size()) << r.name;
    EXPECT_EQ(reg.ReadString("Device"), "old") << r.name;
    TRegistry cu(*user);
    EXPECT_FALSE(cu.KeyExists("\\Software\\Larkspan")) << r.name;
  }
  // The same text in UTF-16 is refused at the same line.
  std::string wide = Utf16(head + "\"B\"=hex:0g\n");
  EXPECT_THROW(RegImportText(p, wide, "bad.reg"), ERegistryError);
  EXPECT_FALSE(reg.ValueExists("Brand new"));
}

TEST_F(RegFileTest, ImportThatFailsInTheStoreUndoesEverything) {
  const std::string text =
      "REGEDIT4\n"
      "[HKEY_CURRENT_USER\\Software\\Larkspan]\n"
      "\"A\"=\"1\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
      "\"B\"=\"2\"\n";
  machine.reset();
  ASSERT_EQ(chmod((tmp / "machine.db").c_str(), 0400), 0);
  machine = RegistryStore::Open(tmp / "machine.db");
  p.Machine = machine.get();
  EXPECT_THROW(RegImportText(p, text, "x.reg"), ERegistryError);
  TRegistry cu(*user);
  EXPECT_FALSE(cu.KeyExists("\\Software\\Larkspan"));
}
