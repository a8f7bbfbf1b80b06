#include "platform/registry.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "pg_cluster.h"
#include "platform/store_uri.h"
#include "support/text.h"
#include "testsupport.h"

using namespace Platform;
using TestSupport::PgCluster;
using TestSupport::TempFolder;

namespace {

// The message of the ERegistryError that `action` raises, "" when it raises none.
std::string RegistryError(const std::function<void()>& action) {
  try {
    action();
  } catch (const ERegistryError& e) {
    return e.what();
  }
  return "";
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A sample's value name as the sampler writes it ("00001-Time"); the store knows no layout.
std::string SampleName(int i, const char* suffix) { return LarkspanLib::ZeroPad(i, 5) + suffix; }

std::map<std::string, tRegValue> ByName(const std::vector<tRegValue>& values) {
  std::map<std::string, tRegValue> m;
  for (const tRegValue& v : values) m[v.sName] = v;
  return m;
}

}  // namespace

// Every test of RegistryTest runs on each backend: a file of a temporary folder, and a new
// database of the test cluster of PostgreSQL.
enum class tBackend { bkSQLite, bkPostgreSQL };

class RegistryTest : public ::testing::TestWithParam<tBackend> {
 protected:
  TempFolder tmp;
  std::string location = NewLocation("machine.db");
  std::unique_ptr<RegistryStore> store = RegistryStore::Open(location);

  bool OnPostgres() const { return GetParam() == tBackend::bkPostgreSQL; }

  // A store of its own that does not exist yet: a file in the folder, or a new database.
  std::string NewLocation(const std::string& fileName) {
    if (!OnPostgres()) return tmp / fileName;
    return PgCluster::Shared().Uri(PgCluster::Shared().NewDatabase());
  }

  // The store opened anew, as a program that only reads does, or as one whose rights end at
  // reading opens it for writing: a file without write permission, a role that may only
  // SELECT.
  std::unique_ptr<RegistryStore> Reopen(tStoreAccess access = tStoreAccess::saReadWrite) {
    return RegistryStore::Open(location, access);
  }
  std::unique_ptr<RegistryStore> OpenWithReadRightsOnly() {
    if (!OnPostgres()) {
      EXPECT_EQ(chmod(location.c_str(), 0400), 0);
      return RegistryStore::Open(location);
    }
    return RegistryStore::Open(ReaderUri(location));
  }

  // The URI of the store for the role "reader", which may only read.
  static std::string ReaderUri(const std::string& uri) {
    PgCluster& pg = PgCluster::Shared();
    const std::string database = uri.substr(uri.rfind('/') + 1);
    pg.Sql(
        "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'reader') THEN "
        "CREATE ROLE reader LOGIN PASSWORD 'reader-pw'; END IF; END$$");
    pg.Sql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader", database);
    return pg.Uri(database, "reader", "reader-pw");
  }

  // True when the store holds anything: the file exists, or the database has tables.
  bool StoreExists(const std::string& where) {
    if (!OnPostgres()) return access(where.c_str(), F_OK) == 0;
    const std::string database = where.substr(where.rfind('/') + 1);
    return PgCluster::Shared().Sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'", database) !=
           "0";
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, RegistryTest,
                         ::testing::Values(tBackend::bkSQLite, tBackend::bkPostgreSQL),
                         [](const ::testing::TestParamInfo<tBackend>& info) {
                           return info.param == tBackend::bkSQLite ? "SQLite" : "PostgreSQL";
                         });

TEST_P(RegistryTest, PathFormsNameTheSameKey) {
  TRegistry reg(*store);
  ASSERT_TRUE(reg.CreateKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface2"));
  struct Row {
    const char* path;
  } rows[] = {
      {"\\SOFTWARE\\\\LarkspanSrvc\\Interface2"},
      {"\\software\\larkspansrvc\\INTERFACE2"},
      {"SOFTWARE\\LarkspanSrvc\\Interface2"},  // no key open: relative to the root
      {"\\\\SOFTWARE\\\\\\LarkspanSrvc\\Interface2\\\\"},
  };
  for (const Row& r : rows) {
    reg.CloseKey();
    EXPECT_TRUE(reg.OpenKey(r.path, false)) << r.path;
    EXPECT_EQ(reg.CurrentPath(), "\\SOFTWARE\\LarkspanSrvc\\Interface2") << r.path;
  }
  // Relative to the open key; a key created in another case keeps its first spelling.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc", false));
  EXPECT_TRUE(reg.OpenKey("interface2", false));
  EXPECT_EQ(reg.CurrentPath(), "\\SOFTWARE\\LarkspanSrvc\\Interface2");
  ASSERT_TRUE(reg.CreateKey("\\software\\LARKSPANSRVC\\interface2\\2017-09-18"));
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface2", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"2017-09-18"});
  ASSERT_TRUE(reg.OpenKey("\\", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"SOFTWARE"});

  // Value names: case-insensitive, the first spelling kept, one value per name.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface2", false));
  reg.WriteString("Device", "sw1");
  reg.WriteString("DEVICE", "sw2");
  EXPECT_EQ(reg.ReadString("device"), "sw2");
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"Device"});
}

TEST_P(RegistryTest, CreatingAKeyCreatesItsParentsAndOpeningOneDoesNot) {
  TRegistry reg(*store);
  EXPECT_FALSE(reg.KeyExists("\\A"));
  EXPECT_TRUE(reg.OpenKey("\\A", false) == false && !reg.IsOpen());
  ASSERT_TRUE(reg.CreateKey("\\A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("\\A"));
  EXPECT_TRUE(reg.KeyExists("\\a\\b"));
  EXPECT_TRUE(reg.KeyExists("\\A\\B\\C"));
  EXPECT_FALSE(reg.IsOpen()) << "CreateKey opens nothing";
  ASSERT_TRUE(reg.OpenKey("\\A\\B", false));
  EXPECT_FALSE(reg.OpenKey("\\A\\Missing", false));
  EXPECT_FALSE(reg.IsOpen()) << "a failed OpenKey leaves no key open";
  EXPECT_TRUE(reg.OpenKey("\\X\\Y", true));
  EXPECT_EQ(reg.CurrentPath(), "\\X\\Y");
}

TEST_P(RegistryTest, ValuesKeepTheirTypeAndEveryByte) {
  const std::string zeroInside("a\0b", 3);
  {
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey("\\K", true));
    reg.WriteString("Text", "gi5/34");
    reg.WriteString("Zero inside", zeroInside);
    reg.WriteExpandString("Expand", "%HOME%/x");
    reg.WriteBinaryData("Empty", "", 0);
    reg.WriteBinaryData("Bytes", "\x00\xff\x10", 3);
    reg.WriteInteger("Number", 0x01020304);
    reg.WriteString("Gone", "x");
    EXPECT_TRUE(reg.DeleteValue("GONE"));
    EXPECT_FALSE(reg.DeleteValue("Gone"));
  }
  store = Reopen();  // and it all survives reopening
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\K", false));
  EXPECT_EQ(reg.ReadString("Text"), "gi5/34");
  EXPECT_EQ(reg.ReadString("Zero inside"), zeroInside);
  EXPECT_EQ(reg.ReadString("Expand"), "%HOME%/x") << "an expandable string reads as a string";
  EXPECT_EQ(reg.ReadString("Missing"), "") << "a missing value reads as the empty string";
  EXPECT_FALSE(reg.ValueExists("Missing"));
  EXPECT_TRUE(reg.ValueExists("empty"));

  struct Row {
    const char* name;
    TRegDataType type;
    std::string data;
  } rows[] = {
      {"Text", TRegDataType::rdString, "gi5/34"},
      {"Zero inside", TRegDataType::rdString, zeroInside},
      {"Expand", TRegDataType::rdExpandString, "%HOME%/x"},
      {"Empty", TRegDataType::rdBinary, ""},
      {"Bytes", TRegDataType::rdBinary, std::string("\x00\xff\x10", 3)},
      {"Number", TRegDataType::rdInteger, "\x04\x03\x02\x01"},
  };
  auto all = ByName(reg.ReadAllValues());
  EXPECT_EQ(all.size(), std::size(rows));
  for (const Row& r : rows) {
    EXPECT_EQ(reg.GetDataType(r.name), r.type) << r.name;
    EXPECT_EQ(all[r.name].Type, r.type) << r.name;
    EXPECT_EQ(all[r.name].sData, r.data) << r.name;
  }
  EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
  EXPECT_EQ(RegistryError([&] { reg.ReadString("bytes"); }), "Invalid data type for 'bytes'");
  EXPECT_EQ(RegistryError([&] { reg.ReadString("Number"); }), "Invalid data type for 'Number'");
  EXPECT_EQ(reg.ReadBinaryData("BYTES"), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(reg.ReadBinaryData("Missing"), "");
  EXPECT_EQ(RegistryError([&] { reg.ReadBinaryData("Text"); }), "Invalid data type for 'Text'");
}

// Readers of numbered values rely on the order: names ascending, case ignored.
TEST_P(RegistryTest, AllValuesComeInNameOrderIgnoringCase) {
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\Order", true));
  for (const char* name : {"00002-Time", "b", "00001-time", "A", "00010-Time", "00001-InBytes", "B2", ""})
    reg.WriteString(name, name);
  std::vector<std::string> names, data;
  reg.VisitValues([&](const tRegValueView& v) {
    names.emplace_back(v.Name);
    data.emplace_back(v.Data);
  });
  const std::vector<std::string> expected = {
      "", "00001-InBytes", "00001-time", "00002-Time", "00010-Time", "A", "b", "B2"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(data, expected);
  names.clear();
  for (const tRegValue& v : reg.ReadAllValues()) names.push_back(v.sName);
  EXPECT_EQ(names, expected);
}

TEST_P(RegistryTest, NoKeyOpen) {
  TRegistry reg(*store);
  EXPECT_EQ(reg.ReadString("Device"), "");
  EXPECT_TRUE(reg.ReadAllValues().empty());
  EXPECT_EQ(RegistryError([&] { reg.WriteString("Device", "x"); }), "Failed to set data for 'Device'");
}

TEST_P(RegistryTest, StoreWithReadRightsOnlyRefusesEveryWrite) {
  {
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", true));
    reg.WriteString("Device", "sw1");
  }
  store.reset();
  store = OpenWithReadRightsOnly();
  EXPECT_TRUE(store->ReadOnly());
  TRegistry reg(*store);
  EXPECT_EQ(RegistryError([&] { reg.CreateKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface2"); }),
            "Failed to create key \\SOFTWARE\\\\LarkspanSrvc\\Interface2");
  EXPECT_FALSE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface2", true));
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", true)) << "an existing key still opens";
  EXPECT_EQ(reg.ReadString("Device"), "sw1");
  EXPECT_EQ(RegistryError([&] { reg.WriteString("Device", "sw2"); }), "Failed to set data for 'Device'");
  EXPECT_EQ(RegistryError([&] { reg.WriteBinaryData("Password Encrypted", "", 0); }),
            "Failed to set data for 'Password Encrypted'");
  EXPECT_EQ(reg.ReadString("Device"), "sw1");
}

TEST(RegistryStoreFile, FolderAndFilesAreOwnerOnly) {
  TempFolder tmp;
  auto store = RegistryStore::Open(tmp / "new/larkspan/machine.db");
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\K", true));
  reg.WriteString("V", "x");
  EXPECT_EQ(ModeOf(tmp / "new/larkspan"), 0700u);
  EXPECT_EQ(ModeOf(tmp / "new/larkspan/machine.db"), 0600u);
  EXPECT_EQ(ModeOf(tmp / "new/larkspan/machine.db-wal"), 0600u);
  EXPECT_EQ(ModeOf(tmp / "new/larkspan/machine.db-shm"), 0600u);
  EXPECT_EQ(RegistryError([] {
              RegistryStore::Open("/proc/larkspan/machine.db");
            }).rfind("Cannot open the registry file /proc/larkspan/machine.db", 0),
            0u);
}

TEST_P(RegistryTest, UpdatesCommitOrRollBackAsAWholeAndNest) {
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\K", true));
  store->BeginUpdate();
  reg.WriteString("Outer", "1");
  store->BeginUpdate();
  reg.WriteString("Inner undone", "2");
  ASSERT_TRUE(reg.CreateKey("\\K\\Inner key undone"));
  EXPECT_TRUE(reg.KeyExists("\\K\\Inner key undone"));
  store->EndUpdate(false);
  EXPECT_FALSE(reg.KeyExists("\\K\\Inner key undone"));
  store->BeginUpdate();
  reg.WriteString("Inner kept", "3");
  store->EndUpdate(true);
  store->EndUpdate(true);
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Inner kept", "Outer"}));
  EXPECT_FALSE(reg.KeyExists("\\K\\Inner key undone"));
  {
    RegistryUpdate update(*store);
    reg.WriteString("Dropped", "4");
    ASSERT_TRUE(reg.CreateKey("\\K\\Dropped too"));
  }  // no Commit: rolled back
  EXPECT_FALSE(reg.ValueExists("Dropped"));
  EXPECT_FALSE(reg.KeyExists("\\K\\Dropped too"));
}

// Many values in one update, as an import or a sampler's batch writes them: read back inside
// the update, written twice in two spellings, deleted, an inner level undone in the middle.
TEST_P(RegistryTest, ManyWritesInOneUpdate) {
  const int kValues = 2500;
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\Day", true));
  {
    RegistryUpdate update(*store);
    for (int i = 1; i <= kValues; ++i) reg.WriteString(SampleName(i, "-InBytes"), std::to_string(i));
    reg.WriteString("00007-INBYTES", "seven");
    EXPECT_EQ(reg.ReadString("00007-inbytes"), "seven");
    EXPECT_TRUE(reg.DeleteValue("00008-InBytes"));
    store->BeginUpdate();
    reg.WriteString("00009-InBytes", "undone");
    reg.WriteString("Undone too", "x");
    store->EndUpdate(false);
    reg.WriteInteger("Last", 7);
    update.Commit();
  }
  auto all = ByName(reg.ReadAllValues());
  EXPECT_EQ(all.size(), static_cast<size_t>(kValues));  // one deleted, "Last" added
  EXPECT_EQ(all["00007-InBytes"].sData, "seven") << "the first spelling stays";
  EXPECT_EQ(all.count("00008-InBytes"), 0u);
  EXPECT_EQ(all["00009-InBytes"].sData, "9");
  EXPECT_EQ(all["02500-InBytes"].sData, "2500");
  EXPECT_EQ(all["Last"].Type, TRegDataType::rdInteger);
  EXPECT_FALSE(reg.ValueExists("Undone too"));
}

// Many values of an update of which some exist already (written by an earlier update, in
// another spelling) and some are new: the existing ones take the new data and keep their
// first spelling, the new ones come in as written.
TEST_P(RegistryTest, ManyValuesWrittenAgainInALaterUpdate) {
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\Again", true));
  for (int round = 1; round <= 2; ++round) {
    RegistryUpdate update(*store);
    for (int i = round == 1 ? 1 : 101; i <= (round == 1 ? 200 : 300); ++i)
      reg.WriteString(SampleName(i, round == 1 ? "-InBytes" : "-INBYTES"), std::to_string(round * i));
    update.Commit();
  }
  auto all = ByName(reg.ReadAllValues());
  EXPECT_EQ(all.size(), 300u);
  EXPECT_EQ(all["00050-InBytes"].sData, "50");
  EXPECT_EQ(all["00150-InBytes"].sData, "300");
  EXPECT_EQ(all["00250-INBYTES"].sData, "500");
}

// What a connection keeps between statements: a key made by another connection after this
// one looked below its parent is found; below a parent of more than a thousand keys too; a
// value the update wrote and read back reads as before once an inner update that wrote it
// again is undone.
TEST_P(RegistryTest, KeysMadeElsewhereAndValuesReadBackAfterAnUndo) {
  TRegistry reg(*store);
  ASSERT_TRUE(reg.CreateKey("\\P\\K1"));
  {
    TRegistry many(*store);
    RegistryUpdate update(*store);
    for (int i = 0; i <= 1000; ++i) ASSERT_TRUE(many.CreateKey("\\Many\\K" + std::to_string(i)));
    update.Commit();
  }
  auto other = Reopen();
  TRegistry elsewhere(*other);
  EXPECT_TRUE(elsewhere.OpenKey("\\P\\K1", false));
  EXPECT_FALSE(elsewhere.OpenKey("\\P\\K2", false));
  ASSERT_TRUE(reg.CreateKey("\\P\\K2"));
  EXPECT_TRUE(elsewhere.OpenKey("\\P\\K2", false));
  EXPECT_TRUE(elsewhere.OpenKey("\\Many\\K1000", false));
  EXPECT_TRUE(elsewhere.OpenKey("\\Many\\k7", false));
  EXPECT_FALSE(elsewhere.OpenKey("\\Many\\K1001", false));

  ASSERT_TRUE(reg.OpenKey("\\P", false));
  RegistryUpdate update(*store);
  reg.WriteString("V", "1");
  EXPECT_EQ(reg.ReadString("V"), "1");
  store->BeginUpdate();
  reg.WriteString("V", "2");
  EXPECT_EQ(reg.ReadString("V"), "2");
  store->EndUpdate(false);
  EXPECT_EQ(reg.ReadString("V"), "1");
  EXPECT_TRUE(reg.DeleteValue("V"));
  EXPECT_FALSE(reg.ValueExists("V"));
  update.Commit();
}

// Keys read ahead give what a plain read gives: every value once, in name order; a key this
// connection wrote to since, or that another connection changed after it was read once, is
// read from the store again; a missing or empty subkey costs nothing.
TEST_P(RegistryTest, KeysReadAheadReadAsWithout) {
  TRegistry reg(*store);
  for (const char* day : {"D1", "D2", "Empty"}) ASSERT_TRUE(reg.CreateKey(std::string("\\S\\") + day));
  ASSERT_TRUE(reg.OpenKey("\\S\\D1", false));
  for (int i = 3; i >= 1; --i) reg.WriteString(SampleName(i, "-Time"), std::to_string(i));
  reg.WriteInteger("b", 7);
  ASSERT_TRUE(reg.OpenKey("\\S\\D2", false));
  reg.WriteString("A", "a");
  const auto valuesOf = [&](TRegistry& r, const std::string& key) {
    EXPECT_TRUE(r.OpenKey(key, false));
    std::string seen;
    r.VisitValues(
        [&](const tRegValueView& v) { seen += std::string(v.Name) + "=" + std::string(v.Data) + ";"; });
    return seen;
  };
  const std::string d1 = valuesOf(reg, "\\S\\D1"), d2 = valuesOf(reg, "\\S\\d2");

  auto other = Reopen();
  TRegistry ahead(*other), keys(*other);
  ASSERT_TRUE(ahead.OpenKey("\\S", false));
  ahead.ReadAhead({"d1", "D2", "Empty", "Missing"});
  EXPECT_EQ(valuesOf(keys, "\\S\\D1"), d1);
  EXPECT_EQ(valuesOf(keys, "\\S\\Empty"), "");
  EXPECT_FALSE(keys.OpenKey("\\S\\Missing", false));
  // D1 again after a change made elsewhere, and D2 after this connection wrote to it.
  ASSERT_TRUE(reg.OpenKey("\\S\\D1", false));
  reg.WriteString("C", "c");
  EXPECT_EQ(valuesOf(keys, "\\S\\D1"), valuesOf(reg, "\\S\\D1"));
  {
    RegistryUpdate update(*other);
    ASSERT_TRUE(keys.OpenKey("\\S\\D2", false));
    keys.WriteString("B", "b");
    EXPECT_EQ(valuesOf(keys, "\\S\\D2"), d2 + "B=b;");
    update.Commit();
  }
  // Read ahead inside an update that is undone: nothing of it is read afterwards.
  {
    RegistryUpdate update(*other);
    ASSERT_TRUE(keys.OpenKey("\\S\\D2", false));
    keys.WriteString("Z", "z");
    ahead.ReadAhead({"D2"});
  }
  EXPECT_EQ(valuesOf(keys, "\\S\\D2"), d2 + "B=b;");
  // Nor after an update that is kept, once another connection has changed the key.
  {
    RegistryUpdate update(*other);
    ahead.ReadAhead({"D1"});
    update.Commit();
  }
  ASSERT_TRUE(reg.OpenKey("\\S\\D1", false));
  reg.WriteString("D", "d");
  EXPECT_EQ(valuesOf(keys, "\\S\\D1"), valuesOf(reg, "\\S\\D1"));
}

// A sampler's cycle: many inner updates in one update, most kept, some undone, the outer
// update's value written again inside them, two levels deep with the inner one kept and its
// parent undone, a key made there, values read back in between.
TEST_P(RegistryTest, InnerUpdatesKeptAndUndoneInAnyMix) {
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\Cycle", true));
  {
    RegistryUpdate cycle(*store);
    reg.WriteString("A", "outer");
    for (int i = 1; i <= 300; ++i) {
      RegistryUpdate sample(*store);
      reg.WriteString(SampleName(i, "-InBytes"), std::to_string(i));
      reg.WriteString("a", std::to_string(i));
      if (i % 3 != 0) sample.Commit();
    }
    EXPECT_EQ(reg.ReadString("A"), "299");
    store->BeginUpdate();
    reg.WriteString("B", "middle");
    store->BeginUpdate();
    reg.WriteString("b", "inner");
    ASSERT_TRUE(reg.CreateKey("\\Cycle\\Made inside"));
    store->EndUpdate(true);
    EXPECT_EQ(reg.ReadString("B"), "inner");
    store->EndUpdate(false);
    reg.WriteString("a", "last");
    store->BeginUpdate();
    reg.WriteString("A", "undone");
    store->EndUpdate(false);
    cycle.Commit();
  }
  auto all = ByName(reg.ReadAllValues());
  EXPECT_EQ(all.size(), 201u);  // 200 samples kept and "A"
  EXPECT_EQ(all["A"].sData, "last") << "the first spelling, the last data kept";
  EXPECT_EQ(all.count("00003-InBytes"), 0u);
  EXPECT_EQ(all["00298-InBytes"].sData, "298");
  EXPECT_EQ(all.count("B"), 0u);
  EXPECT_FALSE(reg.KeyExists("\\Cycle\\Made inside"));
}

// One process writes a day of samples (each sample one update, as the sampler does) while
// this one reads all values of that day key again and again and writes values of its own:
// no error on either side, every read sees whole samples only, and no write is lost.
// The writer creates the day key, then waits until this process has read it once, so that
// the reads overlap the writes however the two are scheduled.

TEST_P(RegistryTest, TwoProcessesWriteAndReadAtOnce) {
  const int kSamples = 3000;
  const std::string dayKey = "\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\2017-09-18";
  const std::string file = location;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = 0;
    close(go[1]);
    try {
      auto own = RegistryStore::Open(file);
      TRegistry reg(*own);
      if (!reg.CreateKey(dayKey)) throw ERegistryError("cannot create the day key");
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) throw ERegistryError("the reader went away");
      for (int i = 1; i <= kSamples; ++i) {
        RegistryUpdate update(*own);
        if (!reg.OpenKey(dayKey, true)) throw ERegistryError("cannot open the day key");
        reg.WriteString(SampleName(i, "-Time"), std::string("t").append(std::to_string(i)));
        reg.WriteString(SampleName(i, "-InBytes"), std::to_string(i * 10));
        reg.WriteString(SampleName(i, "-OutBytes"), std::to_string(i * 20));
        update.Commit();
      }
    } catch (const std::exception& e) {
      fprintf(stderr, "writer: %s\n", e.what());
      rc = 1;
    }
    _exit(rc);
  }
  close(go[0]);

  TRegistry reg(*store);
  TRegistry own(*store);
  size_t lastCount = 0;
  int reads = 0, written = 0, status = 0;
  std::string failure;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    try {
      if (reg.OpenKey(dayKey, false)) {
        auto values = reg.ReadAllValues();
        if (++reads == 1 && write(go[1], "g", 1) != 1) failure = "cannot tell the writer to go on";
        if (values.size() % 3 != 0 || values.size() < lastCount)
          failure = "read " + std::to_string(values.size()) + " values after " + std::to_string(lastCount);
        lastCount = values.size();
      }
      if (!own.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", true))
        failure = "cannot open the interface key";
      own.WriteString("Reader " + std::to_string(++written), "x");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty() || done == child) break;
  }
  close(go[1]);
  if (!failure.empty()) waitpid(child, &status, 0);
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writing process failed";
  ASSERT_TRUE(reg.OpenKey(dayKey, false));
  auto all = ByName(reg.ReadAllValues());
  ASSERT_EQ(all.size(), 3u * kSamples);
  for (int i = 1; i <= kSamples; ++i)
    ASSERT_EQ(all[SampleName(i, "-OutBytes")].sData, std::to_string(i * 20)) << i;
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", false));
  EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(written));
  EXPECT_GT(reads, 1);
}

// While another connection holds a write transaction, a store opens and reads the last
// committed state at once: read-only, and read-write too (its schema and WAL mode are there
// already). Only a write waits, for the busy time-out, and then fails.
TEST_P(RegistryTest, ReadersDoNotWaitForAWriter) {
  {
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", true));
    reg.WriteString("Device", "sw1");
  }
  auto writer = Reopen();
  writer->BeginUpdate();
  {
    TRegistry reg(*writer);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", false));
    reg.WriteString("Device", "sw2 (not committed)");
    ASSERT_TRUE(reg.CreateKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface2"));
    EXPECT_EQ(reg.ReadString("Device"), "sw2 (not committed)") << "an update reads its own writes";
  }
  // If an open or a read waited for the writer, it would fail with "database is locked"
  // after the busy time-out, for the writer holds its transaction to the end of the test.
  struct Row {
    const char* name;
    tStoreAccess access;
  } rows[] = {
      {"read-only", tStoreAccess::saReadOnly},
      {"read-write", tStoreAccess::saReadWrite},
  };
  for (const Row& r : rows) {
    std::unique_ptr<RegistryStore> reader;
    ASSERT_NO_THROW(reader = Reopen(r.access)) << r.name;
    EXPECT_EQ(reader->ReadOnly(), r.access == tStoreAccess::saReadOnly) << r.name;
    TRegistry reg(*reader);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc", false)) << r.name;
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Interface1"}) << r.name;
    ASSERT_TRUE(reg.OpenKey("Interface1", false)) << r.name;
    EXPECT_EQ(reg.ReadString("Device"), "sw1") << r.name;
    reader->SetBusyTimeout(50);
    EXPECT_EQ(RegistryError([&] { reg.WriteString("Device", "sw3"); }), "Failed to set data for 'Device'")
        << r.name;
  }
  writer->EndUpdate(true);
  auto reader = Reopen(tStoreAccess::saReadOnly);
  TRegistry reg(*reader);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface1", false));
  EXPECT_EQ(reg.ReadString("Device"), "sw2 (not committed)");
}

// A read-only open writes nothing: a missing store (a file, a database without the tables)
// is an empty hive and stays missing, and every write on it fails as on a read-only file.
TEST_P(RegistryTest, ReadOnlyOpenCreatesAndWritesNothing) {
  const std::string missing = NewLocation("new/machine.db");
  auto empty = RegistryStore::Open(missing, tStoreAccess::saReadOnly);
  EXPECT_TRUE(empty->ReadOnly());
  TRegistry reg(*empty);
  EXPECT_TRUE(reg.OpenKey("\\", false));
  EXPECT_TRUE(reg.GetKeyNames().empty());
  EXPECT_FALSE(reg.OpenKey("\\SOFTWARE", true));
  EXPECT_EQ(RegistryError([&] { reg.CreateKey("\\SOFTWARE"); }), "Failed to create key \\SOFTWARE");
  EXPECT_NO_THROW(empty->MakePrivate());
  EXPECT_FALSE(StoreExists(missing));
  EXPECT_EQ(ModeOf(tmp / "new"), 0u) << "no folder made";
}

TEST(RegistryStoreFile, NotAStoreIsRefusedNamingTheFile) {
  TempFolder tmp;
  TestSupport::WriteFile(tmp / "not-a-store.db", "plain text, not a store\n");
  EXPECT_EQ(RegistryError([&] {
              RegistryStore::Open(tmp / "not-a-store.db", tStoreAccess::saReadOnly);
            }).rfind("Cannot open the registry file " + tmp / "not-a-store.db" + ": ", 0),
            0u);
}

// The owner's bits stay as they are (a read-only store stays read-only); group and others
// lose theirs, on the -wal and -shm files too.
TEST(RegistryStoreFile, MakePrivateTakesAwayGroupAndOthers) {
  TempFolder tmp;
  auto store = RegistryStore::Open(tmp / "machine.db");
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\K", true));
  reg.WriteString("V", "x");  // the -wal and -shm files exist while the store is open
  struct Row {
    const char* name;
    unsigned before, after;
  } rows[] = {
      {"readable by all", 0644, 0600},
      {"group may write", 0660, 0600},
      {"read-only for all", 0444, 0400},
      {"private already", 0600, 0600},
  };
  for (const Row& r : rows) {
    for (const char* suffix : {"", "-wal", "-shm"})
      ASSERT_EQ(chmod((tmp / "machine.db" + suffix).c_str(), r.before), 0);
    store->MakePrivate();
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(ModeOf(tmp / "machine.db" + suffix), r.after) << r.name << " " << suffix;
  }
}

// ---- what only a store on a server has ----

TEST(StoreUri, PasswordIsFoundAndLeftOut) {
  struct Row {
    const char* uri;
    bool hasPassword;
    const char* shown;
  } rows[] = {
      {"postgresql://ops:s3cret@db1:5433/larkspan", true, "postgresql://ops@db1:5433/larkspan"},
      {"postgres://ops:s3cret@db1/larkspan?sslmode=require", true,
       "postgres://ops@db1/larkspan?sslmode=require"},
      {"postgresql://db1/larkspan?password=s3cret&sslmode=require", true,
       "postgresql://db1/larkspan?sslmode=require"},
      {"postgresql://ops@db1/larkspan?sslmode=verify-full&password=s3cret", true,
       "postgresql://ops@db1/larkspan?sslmode=verify-full"},
      {"postgresql://ops@db1/larkspan?application_name=a:b@c", false,
       "postgresql://ops@db1/larkspan?application_name=a:b@c"},
      {"postgresql://[::1]:5433/larkspan", false, "postgresql://[::1]:5433/larkspan"},
      {"/var/lib/larkspan/machine.db", false, "/var/lib/larkspan/machine.db"},
      {"user:pw@host.db", false, "user:pw@host.db"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(StoreUriHasPassword(r.uri), r.hasPassword) << r.uri;
    EXPECT_EQ(RedactStoreUri(r.uri), r.shown) << r.uri;
  }
  EXPECT_TRUE(IsPostgresUri("postgres://h/d"));
  EXPECT_FALSE(IsPostgresUri("machine.db"));
}

// Both hives in one database: each is a tree of its own.
TEST(RegistryOnPostgres, BothHivesShareOneDatabase) {
  PgCluster& pg = PgCluster::Shared();
  const std::string uri = pg.Uri(pg.NewDatabase());
  auto machine = RegistryStore::Open(uri, tStoreAccess::saReadWrite, "machine");
  auto user = RegistryStore::Open(uri, tStoreAccess::saReadWrite, "user");
  TRegistry m(*machine), u(*user);
  ASSERT_TRUE(m.OpenKey("\\SOFTWARE\\Larkspan", true));
  ASSERT_TRUE(u.OpenKey("\\SOFTWARE\\Larkspan", true));
  m.WriteString("Hive", "machine");
  u.WriteString("Hive", "user");
  ASSERT_TRUE(u.OpenKey("\\", false));
  u.WriteString("At the root", "user");
  EXPECT_EQ(u.GetKeyNames(), std::vector<std::string>{"SOFTWARE"});
  ASSERT_TRUE(m.OpenKey("\\", false));
  EXPECT_TRUE(m.GetValueNames().empty());
  ASSERT_TRUE(m.OpenKey("\\SOFTWARE\\Larkspan", false));
  ASSERT_TRUE(u.OpenKey("\\SOFTWARE\\Larkspan", false));
  EXPECT_EQ(m.ReadString("Hive"), "machine");
  EXPECT_EQ(u.ReadString("Hive"), "user");
  EXPECT_EQ(machine->FileName(), RedactStoreUri(uri));
  EXPECT_EQ(machine->FileName().find(pg.AdminPassword()), std::string::npos);
}

// Several programs start at once on a database without the tables: each opens and writes,
// and the tables and their version row are made once.
TEST(RegistryOnPostgres, TablesAreMadeOnceWhenManyStartAtOnce) {
  PgCluster& pg = PgCluster::Shared();
  const std::string database = pg.NewDatabase();
  const std::string uri = pg.Uri(database);
  const int kPrograms = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kPrograms; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int rc = 0;
      try {
        auto own = RegistryStore::Open(uri);
        TRegistry reg(*own);
        if (!reg.OpenKey("\\SOFTWARE\\LarkspanSrvc", true)) throw ERegistryError("cannot open the key");
        reg.WriteString("Program " + std::to_string(i), "x");
      } catch (const std::exception& e) {
        fprintf(stderr, "program %d: %s\n", i, e.what());
        rc = 1;
      }
      _exit(rc);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(pg.Sql("SELECT count(*) || ' ' || max(version) FROM larkspan_schema", database), "1 1");
  auto store = RegistryStore::Open(uri, tStoreAccess::saReadOnly);
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc", false));
  EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kPrograms));
  ASSERT_TRUE(reg.OpenKey("\\", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"SOFTWARE"}) << "one key, however many made it";
}

TEST(RegistryOnPostgres, LaterLayoutIsRefused) {
  PgCluster& pg = PgCluster::Shared();
  const std::string database = pg.NewDatabase();
  const std::string uri = pg.Uri(database);
  RegistryStore::Open(uri);
  pg.Sql("UPDATE larkspan_schema SET version = 2", database);
  for (tStoreAccess access : {tStoreAccess::saReadWrite, tStoreAccess::saReadOnly}) {
    const std::string error = RegistryError([&] { RegistryStore::Open(uri, access); });
    EXPECT_NE(error.find("layout version 2, made by a later release; this program knows layout version 1"),
              std::string::npos)
        << error;
  }
}

// A role that may only SELECT reads with a read-only open, and nothing it does writes.
TEST(RegistryOnPostgres, RoleThatMayOnlyReadReads) {
  PgCluster& pg = PgCluster::Shared();
  const std::string database = pg.NewDatabase();
  {
    auto store = RegistryStore::Open(pg.Uri(database));
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface1\\2017-09-18", true));
    reg.WriteString("00001-Time", "t");
  }
  pg.Sql("CREATE ROLE viewer LOGIN PASSWORD 'viewer-pw'");
  pg.Sql("GRANT SELECT ON larkspan_schema, larkspan_keys, larkspan_values TO viewer", database);
  const std::string before = pg.Sql("SELECT count(*) FROM larkspan_keys", database);
  auto store = RegistryStore::Open(pg.Uri(database, "viewer", "viewer-pw"), tStoreAccess::saReadOnly, "user");
  TRegistry reg(*store);
  EXPECT_FALSE(reg.OpenKey("\\SOFTWARE", true)) << "the user hive does not exist and is not made";
  store = RegistryStore::Open(pg.Uri(database, "viewer", "viewer-pw"), tStoreAccess::saReadOnly);
  TRegistry reader(*store);
  ASSERT_TRUE(reader.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface1\\2017-09-18", false));
  EXPECT_EQ(reader.ReadAllValues().size(), 1u);
  EXPECT_EQ(pg.Sql("SELECT count(*) FROM larkspan_keys", database), before);
}

// A connection that the server ends is made again before the next statement outside an
// update; inside an update what it held is gone, and saving it says so.
TEST(RegistryOnPostgres, LostConnectionIsMadeAgainOutsideAnUpdate) {
  PgCluster& pg = PgCluster::Shared();
  const std::string database = pg.NewDatabase();
  auto store = RegistryStore::Open(pg.Uri(database, "", "", "application_name=victim"));
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\K", true));
  reg.WriteString("Before", "1");
  auto kill = [&] {
    return pg.Sql(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = 'victim'");
  };
  ASSERT_EQ(kill(), "1");
  EXPECT_EQ(reg.ReadString("Before"), "1");
  store->BeginUpdate();
  reg.WriteString("Inside", "2");
  ASSERT_EQ(kill(), "1");
  reg.WriteString("Inside too", "3");  // sent with the end of the update
  const std::string saved = RegistryError([&] { store->EndUpdate(true); });
  EXPECT_NE(saved.find("lost the connection to the PostgreSQL server at 127.0.0.1:" +
                       std::to_string(pg.Port()) + ", database " + database),
            std::string::npos)
      << saved;
  EXPECT_FALSE(reg.ValueExists("Inside"));
  reg.WriteString("After", "4");
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"After", "Before"}));
}

// A store opened with srLater while its server is down (the sampler's start) connects at
// the first operation that finds the server: until then each raises ERegistryUnreachable,
// never "no such key"; afterwards it is the same hive as any other open. A server that
// answers and refuses is refused at once all the same.
TEST(RegistryOnPostgres, AStoreOpenedWhileItsServerIsDownConnectsLater) {
  PgCluster& pg = PgCluster::Shared();
  const std::string database = pg.NewDatabase();
  // The cluster's stop is a crash: what is written before it must be flushed at its commit.
  pg.Sql("ALTER DATABASE " + database + " SET synchronous_commit = on");
  const std::string uri = pg.Uri(database, "", "", "connect_timeout=3");
  {
    auto before = RegistryStore::Open(uri);
    TRegistry reg(*before);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\K", true));
    reg.WriteString("Before", "1");
  }
  pg.Stop();
  std::unique_ptr<RegistryStore> store;
  try {
    store = RegistryStore::Open(uri, tStoreAccess::saReadWrite, "machine", tStoreReach::srLater);
    TRegistry reg(*store);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        reg.OpenKey("\\SOFTWARE\\K", false);
        ADD_FAILURE() << "a store that cannot be reached opened a key";
      } catch (const ERegistryUnreachable& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("cannot connect to the PostgreSQL server at 127.0.0.1:" +
                            std::to_string(pg.Port()) + ", database " + database),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find(pg.AdminPassword()), std::string::npos) << text;
      }
    }
    EXPECT_THROW(store->BeginUpdate(), ERegistryUnreachable);
  } catch (...) {
    pg.Start();
    throw;
  }
  pg.Start();
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\K", false));
  EXPECT_EQ(reg.ReadString("Before"), "1");
  reg.WriteString("After", "2");
  EXPECT_EQ(RegistryStore::Open(uri, tStoreAccess::saReadOnly)->ReadOnly(), true);
  const std::string refused = RegistryError([&] {
    RegistryStore::Open(pg.Uri(database, PgCluster::Admin(), "wrong-pw"), tStoreAccess::saReadWrite,
                        "machine", tStoreReach::srLater);
  });
  EXPECT_NE(refused.find("FATAL: password authentication failed"), std::string::npos) << refused;
}

// Every failure to connect names host, port and database and never the password; a server
// that does not answer is given up after the connect time-out (the URI's, else 10 s).
TEST(RegistryOnPostgres, ConnectFailuresNameTheServerAndHideThePassword) {
  PgCluster& pg = PgCluster::Shared();
  const std::string database = pg.NewDatabase();
  RegistryStore::Open(pg.Uri(database));
  // A port that takes connections and never answers.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int silentPort = ntohs(a.sin_port);
  // A port nothing listens on.
  int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in c{};
  c.sin_family = AF_INET;
  c.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  len = sizeof c;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&c), sizeof c), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&c), &len), 0);
  const int closedPort = ntohs(c.sin_port);

  const std::string secret = "Secret-Pw-123";
  const std::string port = std::to_string(pg.Port());
  struct Row {
    const char* name;
    std::string uri, expect;
  } rows[] = {
      {"nothing listens",
       "postgresql://ops:" + secret + "@127.0.0.1:" + std::to_string(closedPort) + "/larkspan",
       "127.0.0.1:" + std::to_string(closedPort) + ", database larkspan: Connection refused"},
      {"wrong password", pg.Uri(database, PgCluster::Admin(), secret),
       "127.0.0.1:" + port + ", database " + database + ": FATAL: password authentication failed"},
      {"missing database", pg.Uri("no_such_db", PgCluster::Admin(), pg.AdminPassword()),
       "127.0.0.1:" + port + ", database no_such_db: FATAL: database \"no_such_db\" does not exist"},
      {"server silent",
       "postgresql://ops:" + secret + "@127.0.0.1:" + std::to_string(silentPort) +
           "/larkspan?connect_timeout=2",
       "127.0.0.1:" + std::to_string(silentPort) + ", database larkspan: timeout expired"},
      {"server silent, default time-out",
       "postgresql://ops:" + secret + "@127.0.0.1:" + std::to_string(silentPort) + "/larkspan",
       "127.0.0.1:" + std::to_string(silentPort) + ", database larkspan: timeout expired"},
  };
  for (const Row& r : rows) {
    const std::string error = RegistryError([&] { RegistryStore::Open(r.uri, tStoreAccess::saReadOnly); });
    EXPECT_EQ(error.rfind("Cannot open the registry store " + RedactStoreUri(r.uri) +
                              ": cannot connect to the PostgreSQL server at ",
                          0),
              0u)
        << r.name << ": " << error;
    EXPECT_NE(error.find(r.expect), std::string::npos) << r.name << ": " << error;
    EXPECT_EQ(error.find(secret), std::string::npos) << r.name << ": " << error;
    EXPECT_EQ(error.find(pg.AdminPassword()), std::string::npos) << r.name << ": " << error;
  }
  close(silent);
  close(closed);
}

// Without a password in the URI, libpq's own ways supply it: here a password file named by
// PGPASSFILE.
TEST(RegistryOnPostgres, PasswordFileOfLibpqIsUsed) {
  PgCluster& pg = PgCluster::Shared();
  const std::string database = pg.NewDatabase();
  TempFolder tmp;
  TestSupport::WriteFile(tmp / "pgpass",
                         "127.0.0.1:" + std::to_string(pg.Port()) + ":" + database + ":" +
                             PgCluster::Admin() + ":" + pg.AdminPassword() + "\n",
                         0600);
  TestSupport::ScopedEnv passFile("PGPASSFILE", tmp / "pgpass");
  const std::string uri = "postgresql://" + std::string(PgCluster::Admin()) +
                          "@127.0.0.1:" + std::to_string(pg.Port()) + "/" + database;
  auto store = RegistryStore::Open(uri);
  TRegistry reg(*store);
  EXPECT_TRUE(reg.OpenKey("\\K", true));
  EXPECT_EQ(store->FileName(), uri);
}
