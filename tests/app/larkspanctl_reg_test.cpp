// larkspanctl save and reg, run as the built program with its own stores and scrambler key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console/scrambler.h"
#include "pg_cluster.h"
#include "platform/registry.h"
#include "testsupport.h"

namespace {

using TestSupport::Sh;
using TestSupport::tRun;

// Drives the built larkspanctl through a shell and compares its exit status and printed text with
// fixed expectations. The fixture builds a command line with a cleared environment whose stores
// lie in a temporary folder, so state passes from one command to the next through those stores and
// the order of calls within a test matters. The PostgreSQL test swaps the store paths for database
// URIs but keeps the same command path. Stored passwords are checked by scrambling the plain text
// in the test process and comparing the bytes as upper-case hex.
std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that a byte such as 0xE4 shifts to index 14; a negative
  // signed char would index before the table. The braces build a two-character string from the
  // digits, where parentheses would pick the count-and-character constructor. 0x5A gives "5A", and
  // 0x07 keeps its leading zero.
  for (unsigned char c : bytes) out += std::string{kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// Must stay equal to the LARKSPAN_SCRAMBLE_KEY text in Env: the program scrambles with that one
// and the test computes the expected bytes with this one.
const Settings::tScrambleKey kKey{31421, 6927, 48213};
// After C++ unescaping there are two backslashes before LarkspanSrvc. The expected listings show
// one, so the tests using this path also check that a doubled separator names the same key.
const char kInterface2[] = "HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface2";

// GoogleTest constructs a new fixture object for each test, so stores are shared between the
// commands of one test but not between tests.
class LarkspanctlTest : public ::testing::Test {
 protected:
  // Runs larkspanctl with `args` (shell words) in an environment of its own: the stores of
  // `folder`, the test key, no configuration file; `input` on stdin.
  tRun Run(const TestSupport::TempFolder& folder, const std::string& args, const std::string& input = "",
           bool withKey = true) {
    // The stores come from `folder`, while tmp is handed to RunShell whichever folder that is.
    // Error texts of commands run this way are looked for in sOut, not in sErr.
    return TestSupport::RunShell(Env(folder, withKey) + " " + Ctl() + " " + args, tmp, input, true);
  }
  // env -i drops the inherited variables, so settings of the person or machine running the tests
  // cannot change a result. With withKey false the key variable is left out altogether, which is
  // how the missing-key case is produced.
  static std::string Env(const TestSupport::TempFolder& folder, bool withKey = true) {
    return "env -i LARKSPAN_CONFIG=" + Sh(folder / "none.toml") +
           " LARKSPAN_MACHINE_STORE=" + Sh(folder / "machine.db") +
           " LARKSPAN_USER_STORE=" + Sh(folder / "user.db") +
           (withKey ? " LARKSPAN_SCRAMBLE_KEY=31421,6927,48213" : "");
  }
  static std::string Ctl() { return Sh(TestSupport::BinaryDir() + "/app/larkspanctl"); }
  // Shorthand for commands on the test's own stores; a test that needs a second, unrelated pair of
  // stores calls the other overload with another TempFolder.
  tRun Run(const std::string& args, const std::string& input = "", bool withKey = true) {
    return Run(tmp, args, input, withKey);
  }

  TestSupport::TempFolder tmp;
};

TEST_F(LarkspanctlTest, SaveThenQueryShowsTheFiveValuesAndLeavesTheRest) {
  // What the sampler keeps there already.
  ASSERT_EQ(Run(std::string("reg add ") + Sh(kInterface2) + " /v 'Sampler Note' /d keep /f").iExit, 0);
  // History lives in subkeys of the slot's key, so these two adds let the test notice a save that
  // replaces the whole key. 4294967295 is the largest unsigned 32-bit number and has to come back
  // digit for digit.
  ASSERT_EQ(Run(std::string("reg add ") + Sh(std::string(kInterface2) + "\\2017-09-18") +
                " /v 00001-InBytes /d 4294967295 /f")
                .iExit,
            0);
  ASSERT_EQ(Run(std::string("reg add ") + Sh(std::string(kInterface2) + "\\2017") + " /v 261-BytesIn /d 7 /f")
                .iExit,
            0);

  tRun save =
      Run("save --slot 2 --device sw1.example:2323 --interface gi5/34 --user ops --output-path /srv/reports "
          "--password-stdin",
          "Pa55 word\n");
  ASSERT_EQ(save.iExit, 0) << save.sOut;
  // The password went in on stdin, so its absence here shows that save does not echo it.
  EXPECT_EQ(save.sOut.find("Pa55"), std::string::npos);

  tRun query = Run(std::string("reg query ") + Sh(kInterface2));
  ASSERT_EQ(query.iExit, 0) << query.sOut;
  // Values are listed by name, not by time of writing: Sampler Note was added first yet follows
  // Password Encrypted. Subkeys appear as bare paths, so 261-BytesIn is not shown. The hex is made
  // from "Pa55 word" without the line feed, which proves that the inner space is kept and the line
  // end is not part of the password.
  EXPECT_EQ(query.sOut,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\n"
            "    Device    REG_SZ    sw1.example:2323\n"
            "    Interface    REG_SZ    gi5/34\n"
            "    Output Path    REG_SZ    /srv/reports\n"
            "    Password Encrypted    REG_BINARY    " +
                HexOf(Console::ScramblePassword("Pa55 word", kKey)) +
                "\n"
                "    Sampler Note    REG_SZ    keep\n"
                "    User    REG_SZ    ops\n"
                "\n"
                "HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017\n"
                "HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017-09-18\n");
  EXPECT_EQ(query.sOut.find("Pa55"), std::string::npos);
  // The query asks for "00001-inbytes" and gets "00001-InBytes": names match without regard to
  // case, and the stored spelling is printed.
  EXPECT_EQ(
      Run(std::string("reg query ") + Sh(std::string(kInterface2) + "\\2017-09-18") + " /v 00001-inbytes")
          .sOut,
      "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017-09-18\n"
      "    00001-InBytes    REG_SZ    4294967295\n");

  // Export, then import into a fresh pair of stores: the same listing.
  ASSERT_EQ(Run(std::string("reg export ") + Sh(kInterface2) + " " + Sh(tmp / "i2.reg")).iExit, 0);
  TestSupport::TempFolder fresh;
  tRun imported = Run(fresh, "reg import " + Sh(tmp / "i2.reg"));
  ASSERT_EQ(imported.iExit, 0) << imported.sOut;
  // This covers the values of the slot's key, the scrambled password bytes included, and the names
  // of its subkeys, but not the values inside those subkeys.
  EXPECT_EQ(Run(fresh, std::string("reg query ") + Sh(kInterface2)).sOut, query.sOut);

  // Without a scrambler key the password is refused, and nothing changes.
  tRun noKey =
      Run("save --slot 2 --device other --interface gi1/1 --user u --output-path /x --password-stdin",
          "another\n", false);
  EXPECT_NE(noKey.iExit, 0);
  EXPECT_NE(noKey.sOut.find("No scrambler key is configured"), std::string::npos) << noKey.sOut;
  EXPECT_EQ(noKey.sOut.find("another"), std::string::npos);
  // The refused save also carried a new device, interface, user and path. An unchanged listing
  // shows that none of these was stored ahead of the password's failure.
  EXPECT_EQ(Run(std::string("reg query ") + Sh(kInterface2)).sOut, query.sOut);
  EXPECT_NE(Run("save --slot 2 --password secret").iExit, 0) << "no password option on the command line";
}

// The rows run in order on the same stores and lean on one another: the query reads what the first
// add wrote, and the second forced delete fails because the one before it removed N. No input is
// supplied, so a command without /f gets no answer to its question and ends as cancelled with
// status 1.
TEST_F(LarkspanctlTest, RegCommandsAndTheirFailures) {
  struct Row {
    const char* args;
    int exit;
    const char* out;
  } rows[] = {
      {"reg add 'HKCU\\Software\\Larkspan' /v N /t REG_DWORD /d 0x10 /f", 0,
       "The operation completed successfully.\n"},
      {"reg query 'HKCU\\Software\\Larkspan' /v n", 0,
       "\nHKEY_CURRENT_USER\\Software\\Larkspan\n    N    REG_DWORD    0x10\n"},
      {"reg add 'HKCU\\Software\\Larkspan' /v N /d 1", 1,
       "Value N exists, overwrite(Yes/No)? The operation was cancelled.\n"},
      {"reg delete 'HKCU\\Software\\Larkspan' /v N", 1,
       "Delete the registry value N (Yes/No)? The operation was cancelled.\n"},
      {"reg delete 'HKCU\\Software\\Larkspan' /v N /f", 0, "The operation completed successfully.\n"},
      {"reg delete 'HKCU\\Software\\Larkspan' /v N /f", 1,
       "larkspanctl: The system was unable to find the specified registry key or value.\n"},
      {"reg query 'HKCR\\x'", 1,
       "larkspanctl: Invalid key name: HKCR\\x (it begins with HKLM\\ or HKCU\\)\n"},
      {"reg add 'HKLM\\x' /v A /t REG_BINARY /d 0g /f", 1,
       "larkspanctl: Invalid binary data: an even number of hex digits, as 0a1bff\n"},
  };
  for (const Row& r : rows) {
    tRun run = Run(r.args);
    EXPECT_EQ(run.iExit, r.exit) << r.args << "\n" << run.sOut;
    EXPECT_EQ(run.sOut, r.out) << r.args;
  }
  // A malformed file: its line, and nothing of it imported.
  TestSupport::WriteFile(tmp / "bad.reg",
                         "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\New]\n\"A\"=\"1\"\n\"B\"=hex:zz\n");
  tRun bad = Run("reg import " + Sh(tmp / "bad.reg"));
  EXPECT_EQ(bad.iExit, 1);
  EXPECT_NE(bad.sOut.find("bad.reg line 4: "), std::string::npos) << bad.sOut;
  // The key and the value "A" stood before the bad line and were well formed, so a missing key
  // means the import is all or nothing.
  EXPECT_EQ(Run("reg query 'HKCU\\Software\\New'").iExit, 1);
}

// query and export only read: they neither wait for another program's write transaction
// nor create a store; import names a folder for what it is; a terminal sees a value's
// control characters escaped, a pipe every byte.
TEST_F(LarkspanctlTest, ReadingCommandsNeitherWaitNorWrite) {
  TestSupport::TempFolder empty;
  EXPECT_EQ(Run(empty, std::string("reg query ") + Sh(kInterface2)).sOut,
            "larkspanctl: The system was unable to find the specified registry key or value.\n");
  struct stat st {};
  // stat returning nonzero means the file is not there, although the query before it named this
  // path as its machine store.
  EXPECT_NE(stat((empty / "machine.db").c_str(), &st), 0) << "no store made by a query";

  ASSERT_EQ(Run(std::string("reg add ") + Sh(kInterface2) + " /v Device /d 'sw1\x1b[2J' /f").iExit, 0);
  // Opens the same file from the test process, so the commands below meet a genuine second writer
  // in another process.
  auto writer = Platform::RegistryStore::Open(tmp / "machine.db");
  writer->BeginUpdate();  // held until the end: a command that waited for it would fail
  Platform::TRegistry reg(*writer);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface2", false));
  // Stays inside the open transaction. The query and the export must therefore still give the
  // earlier "sw1" text; seeing "not committed" would mean they read unfinished work.
  reg.WriteString("Device", "not committed");

  tRun query = Run(std::string("reg query ") + Sh(kInterface2));
  EXPECT_EQ(query.iExit, 0) << query.sOut;
  EXPECT_EQ(query.sOut,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\n    Device    REG_SZ    sw1\x1b[2J\n");
  tRun exported = Run(std::string("reg export ") + Sh(kInterface2) + " " + Sh(tmp / "i2.reg"));
  EXPECT_EQ(exported.iExit, 0) << exported.sOut;
  std::string exportedText;  // the file's ASCII characters, from UTF-16LE
  const std::string bytes = TestSupport::ReadFile(tmp / "i2.reg");
  // Starts at 2 to skip the byte order mark, then takes the low byte of each 16-bit unit: 44 00
  // becomes "D". This works for ASCII text alone, which is all this export holds.
  for (size_t i = 2; i < bytes.size(); i += 2) exportedText.push_back(bytes[i]);
  EXPECT_NE(exportedText.find("\"Device\"=\"sw1\x1b[2J\""), std::string::npos) << exportedText;

  // On a terminal (script gives the command one): the escape shown, not sent.
  tRun terminal = TestSupport::RunShell(
      Env(tmp) + " script -qec " + Sh(Ctl() + " reg query " + Sh(kInterface2)) + " /dev/null", tmp, "", true);
  // The doubled backslash stands for the four visible characters \x1b; the next check makes sure
  // that no real escape byte comes along with them.
  EXPECT_NE(terminal.sOut.find("Device    REG_SZ    sw1\\x1b[2J"), std::string::npos) << terminal.sOut;
  EXPECT_EQ(terminal.sOut.find('\x1b'), std::string::npos) << terminal.sOut;

  // The folder carries the .reg ending, so its name gives no hint and the command has to notice
  // what it is.
  ASSERT_EQ(mkdir((tmp / "folder.reg").c_str(), 0700), 0);
  EXPECT_EQ(Run("reg import " + Sh(tmp / "folder.reg")).sOut,
            "larkspanctl: " + tmp / "folder.reg" + " is a folder, not a registration file\n");
}

}  // namespace

// The reg commands on PostgreSQL: both hives in one database, the password from a password
// file (never in the URI), reading with a role that may only SELECT, and an export imported
// into another database exporting the same again.
TEST_F(LarkspanctlTest, RegCommandsOnPostgres) {
  TestSupport::PgCluster& pg = TestSupport::PgCluster::Shared();
  // One database is the source and the other starts without this test's data, so what is later
  // found in b came through the import.
  const std::string a = pg.NewDatabase(), b = pg.NewDatabase();
  const std::string port = std::to_string(pg.Port());
  // The password file has one line per role, with * for any database. Mode 0600 is required: libpq
  // ignores a password file that group or others can access, and the logins would then fail.
  TestSupport::WriteFile(tmp / "pgpass",
                         "127.0.0.1:" + port + ":*:" + TestSupport::PgCluster::Admin() + ":" +
                             pg.AdminPassword() + "\n127.0.0.1:" + port + ":*:viewer:viewer-pw\n",
                         0600);
  // Both hives get the same URI, so keeping machine and user keys apart is left to the store
  // itself. The URI names the role but no password.
  auto env = [&](const std::string& database, const std::string& user) {
    const std::string uri = "postgresql://" + user + "@127.0.0.1:" + port + "/" + database;
    return "env -i LARKSPAN_CONFIG=" + Sh(tmp / "none.toml") + " PGPASSFILE=" + Sh(tmp / "pgpass") +
           " LARKSPAN_MACHINE_STORE=" + Sh(uri) + " LARKSPAN_USER_STORE=" + Sh(uri) + " ";
  };
  auto run = [&](const std::string& database, const std::string& user, const std::string& args) {
    return TestSupport::RunShell(env(database, user) + Ctl() + " " + args, tmp, "", true);
  };
  const std::string admin = TestSupport::PgCluster::Admin();
  ASSERT_EQ(
      run(a, admin, "reg add " + Sh(std::string(kInterface2) + "\\2017-09-18") + " /v 00001-InBytes /d 42 /f")
          .iExit,
      0);
  ASSERT_EQ(run(a, admin, "reg add 'HKCU\\Software\\Larkspan' /v Slot /d user-hive /f").iExit, 0);
  // Roles belong to the whole cluster, not to one database, so creating viewer a second time on
  // this shared cluster would fail. The grant names existing tables and therefore comes after the
  // adds.
  pg.Sql("CREATE ROLE viewer LOGIN PASSWORD 'viewer-pw'");
  pg.Sql("GRANT SELECT ON larkspan_schema, larkspan_keys, larkspan_values TO viewer", a);

  tRun query = run(a, "viewer", "reg query " + Sh(std::string(kInterface2) + "\\2017-09-18"));
  EXPECT_EQ(query.iExit, 0) << query.sOut;
  EXPECT_NE(query.sOut.find("00001-InBytes    REG_SZ    42"), std::string::npos) << query.sOut;
  tRun user = run(a, "viewer", "reg query 'HKCU\\Software\\Larkspan'");
  EXPECT_NE(user.sOut.find("Slot    REG_SZ    user-hive"), std::string::npos) << user.sOut;
  EXPECT_EQ(user.sOut.find("00001-InBytes"), std::string::npos) << "the hives are apart";

  ASSERT_EQ(run(a, "viewer", "reg export 'HKLM\\SOFTWARE\\\\LarkspanSrvc' " + Sh(tmp / "a.reg")).iExit, 0);
  ASSERT_EQ(run(b, admin, "reg import " + Sh(tmp / "a.reg")).iExit, 0);
  ASSERT_EQ(run(b, admin, "reg export 'HKLM\\SOFTWARE\\\\LarkspanSrvc' " + Sh(tmp / "b.reg")).iExit, 0);
  // A byte-for-byte comparison, so a change in order, spelling or encoding on the way through the
  // second database would show as well as a lost value.
  EXPECT_EQ(TestSupport::ReadFile(tmp / "b.reg"), TestSupport::ReadFile(tmp / "a.reg"));
  tRun again = run(b, admin, "reg query " + Sh(std::string(kInterface2) + "\\2017-09-18"));
  EXPECT_NE(again.sOut.find("00001-InBytes    REG_SZ    42"), std::string::npos) << again.sOut;
  tRun refused = run(a, "viewer", "reg add 'HKCU\\Software\\Larkspan' /v Slot /d other /f");
  EXPECT_NE(refused.iExit, 0) << refused.sOut;

  // The machine hive copied out with the reading role, into a file; a second copy is refused.
  const std::string from = "postgresql://viewer@127.0.0.1:" + port + "/" + a;
  // The source is opened as viewer even though the command's own store settings name the admin
  // role; the password file holds a line for both.
  const std::string copy = "store copy --from " + Sh(from) + " --to " + Sh(tmp / "copy.db");
  tRun copied = run(a, admin, copy);
  EXPECT_EQ(copied.iExit, 0) << copied.sOut;
  // The four keys are SOFTWARE, LarkspanSrvc, Interface2 and 2017-09-18, with 00001-InBytes as the
  // one value. The Slot value of the user hive is not counted.
  EXPECT_EQ(copied.sOut, "Copied from " + from + " to " + tmp / "copy.db" +
                             ": keys 4, values 1; both hold the same keys and values.\n");
  tRun twice = run(a, admin, copy);
  EXPECT_NE(twice.iExit, 0);
  EXPECT_NE(twice.sOut.find("already holds keys or values; copy into an empty store, or add --merge"),
            std::string::npos)
      << twice.sOut;
}

namespace {

// The inventory through the built program: an import, a slot far above the window's five,
// the list without passwords, a refused file, a removal that keeps the history.
TEST_F(LarkspanctlTest, SlotsImportListAndRemove) {
  const std::string good = tmp / "inventory.csv";
  // The first row leaves its slot empty and is given slot 1. The second tests CSV quoting: the
  // quoted field with doubled quotes reads as sw2,"x", comma included. The 0600 mode matters,
  // since a password file readable by others is turned away further down.
  TestSupport::WriteFile(good,
                         "slot,device,interface,user,password\n"
                         ",sw1:2323,gi0/1,ops,secret\n"
                         "100001,\"sw2,\"\"x\"\"\",gi0/2,ops,s2\n",
                         0600);
  tRun import = Run("slots import " + Sh(good));
  ASSERT_EQ(import.iExit, 0) << import.sErr;
  EXPECT_EQ(import.sOut, "Imported 2 slots from " + good + "; added: 1, 100001\n");

  tRun list = Run("slots list --json");
  ASSERT_EQ(list.iExit, 0) << list.sErr;
  // The password appears as true, meaning that one is stored, and the quotes in the device name
  // are escaped for JSON.
  EXPECT_EQ(list.sOut,
            "[\n {\"slot\": 1, \"device\": \"sw1:2323\", \"interface\": \"gi0/1\", \"user\": \"ops\", "
            "\"password\": "
            "true, \"group\": \"\"},\n"
            " {\"slot\": 100001, \"device\": \"sw2,\\\"x\\\"\", \"interface\": \"gi0/2\", \"user\": \"ops\", "
            "\"password\": true, \"group\": \"\"}\n]\n");
  EXPECT_EQ(list.sOut.find("secret"), std::string::npos);

  // A slot above 99,999 takes every command that takes --slot.
  ASSERT_EQ(Run("save --slot 123456 --device sw3 --interface gi0/3").iExit, 0);
  EXPECT_NE(Run("reg query " + Sh("HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface123456")).sOut.find("sw3"),
            std::string::npos);
  // Seven digits are beyond the accepted range, and status 2 marks this as a usage error, unlike
  // the 1 of a command that ran and failed.
  EXPECT_EQ(Run("save --slot 1000000 --device sw3 --interface gi0/3").iExit, 2);

  const std::string readable = tmp / "readable.csv";
  TestSupport::WriteFile(readable, "device,interface,password\nsw9,gi0/9,pw\n", 0644);
  tRun refused = Run("slots import " + Sh(readable));
  // Status 3 sets the file-permission refusal apart from a malformed file, which gives 1.
  EXPECT_EQ(refused.iExit, 3) << refused.sOut;
  EXPECT_NE(refused.sOut.find("chmod 600"), std::string::npos) << refused.sOut;
  const std::string bad = tmp / "bad.csv";
  TestSupport::WriteFile(bad, "device,interface\nsw9,gi0/9\nsw9\n", 0600);
  tRun badLine = Run("slots import " + Sh(bad));
  EXPECT_EQ(badLine.iExit, 1);
  EXPECT_NE(badLine.sOut.find("line 3: 1 fields where the header has 2"), std::string::npos) << badLine.sOut;
  EXPECT_EQ(Run("slots list").sOut.find("sw9"), std::string::npos) << "nothing of either file stored";

  // Gives slot 1 some history under its key before the removal, so there is something that could
  // be lost.
  ASSERT_EQ(Run(std::string("reg add ") + Sh("HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\2017-09-18") +
                " /v 00001-InBytes /d 5 /f")
                .iExit,
            0);
  // The range spans many unused numbers, which are passed over without error; the answer names
  // just the two slots that had settings. Slot 123456 lies outside it and must survive.
  tRun removed = Run("slots remove --slot 1-100001");
  ASSERT_EQ(removed.iExit, 0) << removed.sErr;
  EXPECT_EQ(removed.sOut, "Removed the settings of slots 1, 100001 (their history stays)\n");
  EXPECT_NE(
      Run("reg query " + Sh("HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\2017-09-18")).sOut.find("00001"),
      std::string::npos);
  // Columns are separated by tabs. Slot 123456 was saved without user, password or group, so user
  // and group are empty and the password column says none.
  EXPECT_EQ(Run("slots list").sOut,
            "slot\tdevice\tinterface\tuser\tpassword\tgroup\n123456\tsw3\tgi0/3\t\tnone\t\n");
  // A well-formed number with no settings behind it fails with 1, while the backward range below
  // is rejected as usage with 2.
  EXPECT_EQ(Run("slots remove --slot 7").iExit, 1);
  EXPECT_EQ(Run("slots remove --slot 9-3").iExit, 2);
}

}  // namespace
