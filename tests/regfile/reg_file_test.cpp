/*
 * Exercises the registry functions on small stores: key names parsed into hive and path, values
 * added, listed and deleted, and trees written out as registration text and read back. The fixture
 * gives a test fresh machine and user stores behind one platform object, which the Reg functions
 * take, while TRegistry opens the same stores directly to prepare and check them. Round trips
 * between platforms export from one and import into a second, so nothing read back can come from
 * the source. Refusal tests look at the stores afterwards, since a failed import has to leave both
 * hives as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "regfile/reg_command.h"
#include "regfile/reg_export.h"
#include "regfile/reg_import.h"
#include "testsupport.h"

using namespace Platform;
using namespace RegFile;

namespace {

// Every value of a key and its subkeys, by "path|name" (path as stored).
std::map<std::string, tRegValue> Tree(RegistryStore& store, const std::string& path) {
  std::map<std::string, tRegValue> all;
  TRegistry reg(store);
  // A key that does not exist gives an empty map; false keeps the lookup from creating it.
  if (!reg.OpenKey(path, false)) return all;
  // The stored spelling, not the caller's, goes into the map, so a path typed with doubled
  // backslashes or in another case gives the same names.
  std::string stored = reg.CurrentPath();
  // An entry for the key itself, so that keys without values are compared too. The size of the map
  // is keys plus values: an empty store read from "\" gives 1, its root.
  all[stored + "|(key)"] = tRegValue{};
  for (const tRegValue& v : reg.ReadAllValues()) all[stored + "|" + v.sName] = v;
  // From the root this builds "\\" plus the name, which works because doubled backslashes count as
  // one. The recursion takes one stack frame per level, so keep it away from very deep trees.
  for (const std::string& sub : reg.GetKeyNames()) all.merge(Tree(store, path + "\\" + sub));
  return all;
}

// Gives UTF-16LE with its byte-order mark: "A" becomes FF FE 41 00. Each byte is widened on its
// own, so the text must be ASCII; a UTF-8 sequence would turn into several wrong characters.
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
  // Must stay declared before tp, which is built from its path; members are destroyed in reverse,
  // so the folder outlives the stores in it.
  TestSupport::TempFolder tmp;
  TestSupport::TestPlatform tp{0, tmp.Path()};
  // A reference to the platform's own pointer: a test that resets or replaces the store through it
  // changes what tp owns. The raw pointer p.Machine does not follow and has to be set again.
  std::unique_ptr<RegistryStore>& machine = tp.machine;
  std::unique_ptr<RegistryStore>& user = tp.user;
  tPlatform& p = tp.p;
};

TEST(RegKeyNames, HiveAndPath) {
  struct Row {
    const char* text;
    tRegHive hive;
    const char* path;
  } rows[] = {
      {"HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface2", tRegHive::rhMachine,
       "\\SOFTWARE\\\\LarkspanSrvc\\Interface2"},
      {"hkey_local_machine\\SOFTWARE", tRegHive::rhMachine, "\\SOFTWARE"},
      {"HKCU\\Software\\Larkspan", tRegHive::rhUser, "\\Software\\Larkspan"},
      {"HKEY_CURRENT_USER", tRegHive::rhUser, "\\"},
  };
  // The path comes back as typed, doubled backslashes included, and a bare hive name gives the
  // root "\". Hive names match in any case.
  for (const Row& r : rows) {
    tRootedKey key = ParseRootedKey(r.text);
    EXPECT_EQ(key.Hive, r.hive) << r.text;
    EXPECT_EQ(key.sPath, r.path) << r.text;
  }
  // Refused: a hive outside the two supported, a path without a hive, one that starts with a
  // backslash, and empty text.
  for (const char* bad : {"HKCR\\x", "SOFTWARE\\x", "\\SOFTWARE", ""})
    EXPECT_THROW(ParseRootedKey(bad), ERegistryError) << bad;
}

TEST_F(RegFileTest, QueryListsValuesAndSubkeys) {
  const tRootedKey key = ParseRootedKey("HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface2");
  RegAdd(p, key, "User", "REG_SZ", "ops");
  RegAdd(p, key, "Password Encrypted", "REG_BINARY", "00e4ff");
  RegAdd(p, key, "Count", "REG_DWORD", "4294967295");
  // An empty name addresses the unnamed value, listed as (Default), and an empty type means
  // REG_SZ.
  RegAdd(p, key, "", "", "unnamed");
  // The same key in lower case: the listing below still shows one key in its first spelling, with
  // 2017 as its subkey.
  RegAdd(p, ParseRootedKey("HKLM\\software\\larkspansrvc\\interface2\\2017"), "001-BytesIn", "", "5");
  // The values come sorted by name, not in the order they were added, and subkeys are named
  // without their values, so 001-BytesIn does not appear. 4294967295 is the largest REG_DWORD and
  // prints as 0xffffffff.
  EXPECT_EQ(RegQuery(p, key, std::nullopt),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\n"
            "    (Default)    REG_SZ    unnamed\n"
            "    Count    REG_DWORD    0xffffffff\n"
            "    Password Encrypted    REG_BINARY    00E4FF\n"
            "    User    REG_SZ    ops\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017\n");
  // Asking for one value ignores case, prints the stored spelling and leaves out the subkeys.
  EXPECT_EQ(RegQuery(p, key, std::string("password encrypted")),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\n"
            "    Password Encrypted    REG_BINARY    00E4FF\n");
  EXPECT_THROW(RegQuery(p, key, std::string("Missing")), ERegistryError);
  EXPECT_THROW(RegQuery(p, ParseRootedKey("HKCU\\SOFTWARE"), std::nullopt), ERegistryError);

  // An odd number of hex digits, characters that are not hex, one past the 32-bit maximum, a
  // negative number, a prefix without digits, no digits at all, and a type that is not supported.
  struct Bad {
    const char* type;
    const char* data;
  } bad[] = {
      {"REG_BINARY", "0"}, {"REG_BINARY", "zz"}, {"REG_DWORD", "4294967296"}, {"REG_DWORD", "-1"},
      {"REG_DWORD", "0x"}, {"REG_DWORD", ""},    {"REG_MULTI_SZ", "a"},
  };
  for (const Bad& b : bad)
    EXPECT_THROW(RegAdd(p, key, "X", b.type, b.data), ERegistryError) << b.type << " " << b.data;
  // None of the refused adds may leave a value behind, not even an empty one.
  EXPECT_FALSE(RegValueExists(p, key, "X"));
  // Deleting ignores case too, so "user" removes "User", and the second call returns false because
  // nothing is left to delete.
  EXPECT_TRUE(RegDelete(p, key, "user"));
  EXPECT_FALSE(RegDelete(p, key, "User"));
}

TEST_F(RegFileTest, ExportThenImportGivesBackEveryValue) {
  const std::string base = "\\SOFTWARE\\\\LarkspanSrvc\\Interface2";
  std::string longBinary;
  // The cast wraps after 255, so the 300 bytes are 0 to 255 followed by 0 to 43, which covers each
  // byte value.
  for (int i = 0; i < 300; ++i) longBinary.push_back(static_cast<char>(i));
  {
    TRegistry reg(*machine);
    ASSERT_TRUE(reg.OpenKey(base, true));
    reg.WriteString("Device", "sw1.example:2323");
    reg.WriteString("", "the unnamed value");
    reg.WriteString("Quote \"and\" back\\slash", "C:\\x\\ \"q\"");
    reg.WriteString("Lines", "one\r\ntwo");
    // The length is passed because a plain literal would end at the NUL and store just "a".
    reg.WriteString("Zero", std::string("a\0b", 3));
    reg.WriteString("Empty", "");
    reg.WriteString("Gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac \xf0\x9f\x98\x80");  // UTF-8, one pair of surrogates
    reg.WriteString("Latin1", "caf\xe9 \xff");                               // not UTF-8
    reg.WriteExpandString("Expand", "%HOME%\\x");
    reg.WriteBinaryData("Password Encrypted", "\x00\xe4\x72", 3);
    reg.WriteBinaryData("No bytes", "", 0);
    reg.WriteBinaryData("Long", longBinary.data(), longBinary.size());
    reg.WriteInteger("Number", 0xDEADBEEF);
    ASSERT_TRUE(reg.OpenKey(base + "\\2017-09-18", true));
    reg.WriteString("00001-Time", "00:00:01");
    // Creates two keys, "Empty key" and "Below", neither with a value; they must survive the round
    // trip as keys alone.
    ASSERT_TRUE(reg.CreateKey(base + "\\Empty key\\Below"));
  }
  const std::string file = tmp / "interface2.reg";
  // Returns the number of keys written: Interface2, 2017-09-18, Empty key and Below.
  EXPECT_EQ(RegExport(p, ParseRootedKey("HKLM" + base), file), 4);
  const std::string bytes = TestSupport::ReadFile(file);
  // Compares raw bytes, which pins the byte-order mark, the CR LF line ends and the single
  // backslash where base has two.
  ASSERT_EQ(bytes.rfind(Utf16("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\"
                              "LarkspanSrvc\\Interface2]\r\n"),
                        0),
            0u);

  TestSupport::TestPlatform fresh;
  std::unique_ptr<RegistryStore>& machine2 = fresh.machine;
  // Returns the number of values: 13 in Interface2 and one in 2017-09-18.
  EXPECT_EQ(RegImport(fresh.p, file), 14);

  auto before = Tree(*machine, base), after = Tree(*machine2, base);
  // 14 values plus one entry for each of the 4 keys. With equal sizes and each name of before
  // found in after, the two trees hold the same names.
  ASSERT_EQ(before.size(), 18u);
  ASSERT_EQ(after.size(), before.size());
  for (auto& [name, v] : before) {
    // Has to come before after[name], which would insert an empty value for a missing name.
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
  // The value must exist beforehand, or the "Old"=- line would have nothing to remove and the
  // check for its absence would prove nothing.
  pre.WriteString("Old", "gone after the import");
  // The deletion counts as well: four values set in the first key, "Old" removed, and
  // LastException in the user hive.
  EXPECT_EQ(RegImportText(p, regedit4, "old.reg"), 6);
  TRegistry reg(*machine);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\2010-11-07", false));
  EXPECT_EQ(reg.ReadString("00288-data"), "123");
  // The bytes 25 48 4f 4d 45 25 00 are one character each in this format, and the closing NUL is
  // not part of the text.
  EXPECT_EQ(reg.ReadString("Path"), "%HOME%");
  EXPECT_EQ(reg.GetDataType("Path"), TRegDataType::rdExpandString);
  // The backslash at the end of the hex line joins the indented line to it, so the value has three
  // bytes.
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
  // In version 5.00 two bytes make a character: 25,00 is %, 48,00 is H, and 00,00 is the
  // terminator that is dropped.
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
  std::string deep = "HKEY_LOCAL_MACHINE";
  // 513 names, i from 0 to 512. A count of backslashes instead of names would report a larger
  // depth than the message expected below.
  for (int i = 0; i < 513; ++i) deep += i % 2 ? "\\k" : "\\\\k";  // doubled backslashes count as one
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  } rows[] = {
      {"no header", "Windows Registry Editor\n", "bad.reg line 1: "},
      {"a key 513 levels deep", head + "[" + deep + "]\n",
       "bad.reg line 8: the key is 513 levels deep; a key path has at most 512"},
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
  // The valid head sets Device to "new", so "old" still being there shows that it was not applied.
  reg.WriteString("Device", "old");
  const auto before = Tree(*machine, "\\");
  for (const Row& r : rows) {
    try {
      RegImportText(p, r.text, "bad.reg");
      ADD_FAILURE() << r.name << ": imported";
    } catch (const ERegistryError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << r.name << ": " << e.what();
    }
    // The size catches added keys and values, the next check an overwritten value, and the last
    // one a key made in the other hive.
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

// Keys nest at most 512 levels, as the system's registry allows: an import or a reg add
// of a deeper one is refused (a chain far deeper would export as a file of gigabytes that
// no import takes back); 512 levels are taken, and export and import back.
TEST_F(RegFileTest, KeyPathsNestAtMost512Levels) {
  std::string path;
  for (int i = 0; i < 512; ++i) path += "\\k";
  RegAdd(p, ParseRootedKey("HKLM" + path), "V", "REG_SZ", "x");
  // The inner try checks the exact text and then rethrows, so that EXPECT_THROW can still check
  // the type.
  EXPECT_THROW(
      try {
        RegAdd(p, ParseRootedKey("HKLM" + path + "\\k"), "V", "REG_SZ", "x");
      } catch (const ERegistryError& e) {
        EXPECT_STREQ(e.what(), "Invalid key name: the key is 513 levels deep; a key path has at most 512");
        throw;
      },
      ERegistryError);
  const std::string file = tmp / "512.reg";
  // The hive is not a level: the export starts at the first \k and finds 511 more keys below it.
  ASSERT_EQ(RegExport(p, ParseRootedKey("HKLM\\k"), file), 512);
  EXPECT_EQ(RegImport(p, file), 1);
  TRegistry reg(*machine);
  ASSERT_TRUE(reg.OpenKey(path, false));
  EXPECT_EQ(reg.ReadString("V"), "x");
  EXPECT_FALSE(reg.KeyExists(path + "\\k"));
}

TEST_F(RegFileTest, ImportThatFailsInTheStoreUndoesEverything) {
  // The user hive comes first, so its values are the ones that would remain if the failure in the
  // machine hive did not undo them.
  const std::string text =
      "REGEDIT4\n"
      "[HKEY_CURRENT_USER\\Software\\Larkspan]\n"
      "\"A\"=\"1\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
      "\"B\"=\"2\"\n";
  // The store is closed first because permissions are checked when a file is opened; a handle
  // already open would keep its write access.
  machine.reset();
  ASSERT_EQ(chmod((tmp / "machine.db").c_str(), 0400), 0);
  machine = RegistryStore::Open(tmp / "machine.db");
  // The old pointer refers to the store destroyed above, so it must be set before the import uses
  // the platform.
  p.Machine = machine.get();
  EXPECT_THROW(RegImportText(p, text, "x.reg"), ERegistryError);
  TRegistry cu(*user);
  EXPECT_FALSE(cu.KeyExists("\\Software\\Larkspan"));
}

namespace {

// The text of a UTF-16LE file whose characters are all ASCII (after its byte-order mark).
std::string AsciiOf(const std::string& utf16) {
  std::string text;
  text.reserve(utf16.size() / 2);
  // Starts after the two bytes of the mark and keeps the low byte of each pair, so FF FE 41 00
  // gives "A".
  for (size_t i = 2; i + 1 < utf16.size(); i += 2) text.push_back(utf16[i]);
  return text;
}

// The key lines of an export, in order, without their brackets.
std::vector<std::string> KeyLines(const std::string& text) {
  std::vector<std::string> keys;
  // A key line is a bracket right after a line feed, so brackets within a line are passed over. In
  // "\n[K]\r\n" the match is at 0 and the closing bracket at 3, and 3 - 0 - 2 leaves the one
  // character K.
  for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1))
    keys.push_back(text.substr(at + 2, text.find("]\r\n", at) - at - 2));
  return keys;
}

}  // namespace

// Our own export of a 1 MB binary value is some 42,000 continuation lines: it imports
// back byte for byte.
TEST_F(RegFileTest, ExportOfAOneMegabyteBinaryValueImportsBack) {
  std::string blob(1 << 20, '\0');
  // Any fixed seed but zero would do: xorshift never leaves zero, and a fixed one gives the same
  // bytes on each run.
  uint32_t x = 2463534242u;
  for (char& c : blob) {  // xorshift: every byte value, no pattern a parser could lean on
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  {
    TRegistry reg(*machine);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Big", true));
    reg.WriteBinaryData("Blob", blob.data(), blob.size());
    reg.WriteString("After", "the value after the long one");
  }
  const std::string file = tmp / "big.reg";
  ASSERT_EQ(RegExport(p, ParseRootedKey("HKLM\\SOFTWARE\\Big"), file), 1);
  const std::string text = AsciiOf(TestSupport::ReadFile(file));
  // Continuation lines end in a backslash. More than 40,000 of them for 1,048,576 bytes means
  // about 26 bytes a line, so the value really was split.
  EXPECT_GT(std::count(text.begin(), text.end(), '\\'), 40000);

  TestSupport::TestPlatform fresh;
  std::unique_ptr<RegistryStore>& machine2 = fresh.machine;
  EXPECT_EQ(RegImport(fresh.p, file), 2);
  TRegistry reg(*machine2);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Big", false));
  // Compared with == inside EXPECT_TRUE so that a failure prints a short message and not two
  // values of a megabyte each.
  EXPECT_TRUE(reg.ReadBinaryData("Blob") == blob) << "the bytes differ";
  EXPECT_EQ(reg.ReadString("After"), "the value after the long one");
}

// Keys come in pre-order, subkeys by name with case ignored; a chain 10,000 keys deep is
// written whole, one key line per level (a walk that recursed per level or resolved each
// path from the root would overflow the stack or take minutes).
TEST_F(RegFileTest, ExportWalksDeepAndWideTrees) {
  TRegistry reg(*machine);
  // Created out of order, and \T\B comes into being through \T\B\C. In plain byte order B would
  // come before a; with case ignored it is a, B, b2, and the subkeys of B come before b2.
  for (const char* key : {"\\T\\B\\C", "\\T\\b2", "\\T\\a", "\\T\\B\\A"}) ASSERT_TRUE(reg.CreateKey(key));
  EXPECT_EQ(KeyLines(AsciiOf(ExportRegText(p, ParseRootedKey("HKLM\\t")))),
            (std::vector<std::string>{"HKEY_LOCAL_MACHINE\\T", "HKEY_LOCAL_MACHINE\\T\\a",
                                      "HKEY_LOCAL_MACHINE\\T\\B", "HKEY_LOCAL_MACHINE\\T\\B\\A",
                                      "HKEY_LOCAL_MACHINE\\T\\B\\C", "HKEY_LOCAL_MACHINE\\T\\b2"}));

  const int kDepth = 10000;
  std::string deepest = "\\Deep";
  for (int i = 0; i < kDepth; ++i) deepest += "\\k";
  // Opened through TRegistry because RegAdd refuses a path of more than 512 levels.
  ASSERT_TRUE(reg.OpenKey(deepest, true));
  reg.WriteString("Bottom", "reached");
  ASSERT_TRUE(reg.OpenKey("\\Deep", false));
  reg.WriteString("Top", "here");
  const std::string file = tmp / "deep.reg";
  ASSERT_EQ(RegExport(p, ParseRootedKey("HKLM\\Deep"), file), kDepth + 1);
  const std::string text = AsciiOf(TestSupport::ReadFile(file));
  const std::vector<std::string> keys = KeyLines(text);
  ASSERT_EQ(keys.size(), static_cast<size_t>(kDepth + 1));
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_EQ(keys[i].size(), std::string("HKEY_LOCAL_MACHINE\\Deep").size() + 2 * i) << "level " << i;
  // Ends with the bracket of the next key line, so it also pins the blank line between two keys.
  const std::string top = "[HKEY_LOCAL_MACHINE\\Deep]\r\n\"Top\"=\"here\"\r\n\r\n[";
  const std::string bottom = "\\k]\r\n\"Bottom\"=\"reached\"\r\n\r\n";
  EXPECT_EQ(text.substr(text.find("\n[") + 1, top.size()), top);
  EXPECT_EQ(text.substr(text.size() - bottom.size()), bottom);
}

// A key line below the one before it is opened from there; whatever only looks like a
// path below it (a longer name, another hive, another spelling) still lands where its own
// path says.
TEST_F(RegFileTest, KeyLinesBelowTheLastOneLandWhereTheirPathSays) {
  const std::string text =
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"B\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\BC]\n\"v\"=\"BC\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\BC\\\\D]\n\"v\"=\"D, after two backslashes\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\BC\\D\\]\n\"w\"=\"D again, a trailing backslash\"\n"
      "[HKEY_CURRENT_USER\\A\\BC\\D\\E]\n\"v\"=\"E of the other hive\"\n"
      "[HKEY_LOCAL_MACHINE\\a\\bc\\d\\F]\n\"v\"=\"F, another case\"\n"
      "[HKEY_LOCAL_MACHINE\\A\\B\\G]\n\"v\"=\"G, back up and down\"\n";
  // One value for each of the seven key lines; the two spellings of \A\BC\D put theirs, v and w,
  // into the same key.
  EXPECT_EQ(RegImportText(p, text, "keys.reg"), 7);
  struct Row {
    RegistryStore* store;
    const char* key;
    const char* name;
    const char* data;
  } rows[] = {
      {machine.get(), "\\A\\B", "v", "B"},
      {machine.get(), "\\A\\BC", "v", "BC"},
      {machine.get(), "\\A\\BC\\D", "v", "D, after two backslashes"},
      {machine.get(), "\\A\\BC\\D", "w", "D again, a trailing backslash"},
      {user.get(), "\\A\\BC\\D\\E", "v", "E of the other hive"},
      {machine.get(), "\\A\\BC\\D\\F", "v", "F, another case"},
      {machine.get(), "\\A\\B\\G", "v", "G, back up and down"},
  };
  for (const Row& r : rows) {
    TRegistry reg(*r.store);
    ASSERT_TRUE(reg.OpenKey(r.key, false)) << r.key;
    EXPECT_EQ(reg.ReadString(r.name), r.data) << r.key;
  }
  // The keys are A, B, BC, D, F and G. One more would mean that a doubled backslash, a trailing
  // one or another case had made a second key.
  EXPECT_EQ(Tree(*machine, "\\").size(), 7u + 6u) << "the root and six keys, six values";
  // The user hive holds just the chain down to E; a path kept from the machine hive's lines must
  // not carry over into it.
  EXPECT_FALSE(TRegistry(*user).KeyExists("\\A\\B"));
}

// Only a regular file of a bounded size is read: nothing waits on a pipe or reads a device
// without end, and nothing is written.
TEST_F(RegFileTest, ImportRefusesWhatIsNotARegistrationFile) {
  ASSERT_EQ(mkdir((tmp / "folder.reg").c_str(), 0700), 0);
  // No one writes to this pipe, so an import that opened it and waited would hang the test instead
  // of failing it.
  ASSERT_EQ(mkfifo((tmp / "pipe.reg").c_str(), 0600), 0);
  {
    // Sparse: a size past the bound without the disk space.
    TestSupport::WriteFile(tmp / "huge.reg", "REGEDIT4\n");
    // 1 << 30 bytes are 1024 MiB, and one more byte is the smallest size past the bound. The file
    // starts with a valid header, so its size is the reason for the refusal.
    ASSERT_EQ(truncate((tmp / "huge.reg").c_str(), (off_t{1} << 30) + 1), 0);
  }
  // tmp / "..." joins the folder and the text, so several messages are built as if the whole
  // sentence were a file name.
  struct Row {
    std::string file;
    std::string message;
  } rows[] = {
      {tmp / "folder.reg", tmp / "folder.reg is a folder, not a registration file"},
      {tmp / "pipe.reg", tmp / "pipe.reg is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {tmp / "huge.reg", tmp / "huge.reg is larger than 1024 MiB, the most a registration file may hold"},
      {tmp / "missing.reg", "Cannot open " + tmp / "missing.reg" + ": No such file or directory"},
  };
  for (const Row& r : rows) {
    // Trouble with the file itself arrives as EInOutError, while malformed content gives
    // ERegistryError; any other type would escape and fail the test.
    try {
      RegImport(p, r.file);
      ADD_FAILURE() << r.file << ": imported";
    } catch (const LarkspanLib::EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
  // Just the root's own entry: no key or value was written.
  EXPECT_EQ(Tree(*machine, "\\").size(), 1u);
}

// For a terminal, what a value holds cannot move the cursor or change colours: control
// characters and NULs of names and texts are shown escaped. Piped, every byte is as stored.
TEST_F(RegFileTest, QueryShowsControlCharactersEscapedForATerminal) {
  TRegistry reg(*machine);
  ASSERT_TRUE(reg.OpenKey("\\K", true));
  // Eight bytes: a, NUL, b, CR, LF, DEL, a backslash and x. The length keeps the NUL from ending
  // the text.
  reg.WriteString("red\x1b[31m", std::string("a\0b\r\n\x7f\\x", 8));
  reg.WriteBinaryData("Bytes", "\x1b", 1);
  ASSERT_TRUE(reg.CreateKey("\\K\\tab\there"));
  const tRootedKey key = ParseRootedKey("HKLM\\K");
  // CR and LF show as \r and \n, the other control characters as \x and two digits. A stored
  // backslash is not escaped, so the last \x is the value's own text.
  EXPECT_EQ(RegQuery(p, key, std::nullopt, true),
            "\nHKEY_LOCAL_MACHINE\\K\n"
            "    Bytes    REG_BINARY    1B\n"
            "    red\\x1b[31m    REG_SZ    a\\x00b\\r\\n\\x7f\\x\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\K\\tab\\x09here\n");
  std::string raw = "\nHKEY_LOCAL_MACHINE\\K\n    Bytes    REG_BINARY    1B\n    red\x1b[31m    REG_SZ    ";
  // The length is given again so that the expected text keeps its NUL; without the terminal flag
  // the bytes come out unchanged, while binary data is still printed as hex.
  raw += std::string("a\0b\r\n\x7f\\x", 8) + "\n\nHKEY_LOCAL_MACHINE\\K\\tab\there\n";
  EXPECT_EQ(RegQuery(p, key, std::nullopt, false), raw);
}
