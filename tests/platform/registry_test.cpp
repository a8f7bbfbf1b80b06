#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "support/text.h"
#include "testsupport.h"

using namespace Platform;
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

std::map<std::string, tRegValue> ByName(const std::vector<tRegValue>& values) {
  std::map<std::string, tRegValue> m;
  for (const tRegValue& v : values) m[v.sName] = v;
  return m;
}

}  // namespace

class RegistryTest : public ::testing::Test {
 protected:
  TempFolder tmp;
  std::unique_ptr<RegistryStore> store = RegistryStore::Open(tmp / "machine.db");
};

TEST_F(RegistryTest, PathFormsNameTheSameKey) {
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

TEST_F(RegistryTest, CreatingAKeyCreatesItsParentsAndOpeningOneDoesNot) {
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

TEST_F(RegistryTest, ValuesKeepTheirTypeAndEveryByte) {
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
  store = RegistryStore::Open(tmp / "machine.db");  // and it all survives reopening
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
TEST_F(RegistryTest, AllValuesComeInNameOrderIgnoringCase) {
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

TEST_F(RegistryTest, NoKeyOpen) {
  TRegistry reg(*store);
  EXPECT_EQ(reg.ReadString("Device"), "");
  EXPECT_TRUE(reg.ReadAllValues().empty());
  EXPECT_EQ(RegistryError([&] { reg.WriteString("Device", "x"); }), "Failed to set data for 'Device'");
}

TEST_F(RegistryTest, ReadOnlyStoreFileRefusesEveryWrite) {
  {
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", true));
    reg.WriteString("Device", "sw1");
  }
  store.reset();
  ASSERT_EQ(chmod((tmp / "machine.db").c_str(), 0400), 0);
  store = RegistryStore::Open(tmp / "machine.db");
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

TEST_F(RegistryTest, UpdatesCommitOrRollBackAsAWholeAndNest) {
  TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey("\\K", true));
  store->BeginUpdate();
  reg.WriteString("Outer", "1");
  store->BeginUpdate();
  reg.WriteString("Inner undone", "2");
  store->EndUpdate(false);
  store->BeginUpdate();
  reg.WriteString("Inner kept", "3");
  store->EndUpdate(true);
  store->EndUpdate(true);
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Inner kept", "Outer"}));
  {
    RegistryUpdate update(*store);
    reg.WriteString("Dropped", "4");
    ASSERT_TRUE(reg.CreateKey("\\K\\Dropped too"));
  }  // no Commit: rolled back
  EXPECT_FALSE(reg.ValueExists("Dropped"));
  EXPECT_FALSE(reg.KeyExists("\\K\\Dropped too"));
}

// One process writes a day of samples (each sample one update, as the sampler does) while
// this one reads all values of that day key again and again and writes values of its own:
// no error on either side, every read sees whole samples only, and no write is lost.
// The writer creates the day key, then waits until this process has read it once, so that
// the reads overlap the writes however the two are scheduled.
// A sample's value name as the sampler writes it ("00001-Time"); the store knows no layout.
std::string SampleName(int i, const char* suffix) { return LarkspanLib::ZeroPad(i, 5) + suffix; }

TEST_F(RegistryTest, TwoProcessesWriteAndReadAtOnce) {
  const int kSamples = 3000;
  const std::string dayKey = "\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\2017-09-18";
  const std::string file = tmp / "machine.db";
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
TEST_F(RegistryTest, ReadersDoNotWaitForAWriter) {
  {
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", true));
    reg.WriteString("Device", "sw1");
  }
  auto writer = RegistryStore::Open(tmp / "machine.db");
  writer->BeginUpdate();
  {
    TRegistry reg(*writer);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface1", false));
    reg.WriteString("Device", "sw2 (not committed)");
    ASSERT_TRUE(reg.CreateKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface2"));
  }
  // If an open or a read waited for the writer, it would fail with "database is locked"
  // after the busy time-out, for the writer holds its transaction to the end of the test.
  struct Row {
    const char* name;
    TStoreAccess access;
  } rows[] = {
      {"read-only", TStoreAccess::ReadOnly},
      {"read-write", TStoreAccess::ReadWrite},
  };
  for (const Row& r : rows) {
    std::unique_ptr<RegistryStore> reader;
    ASSERT_NO_THROW(reader = RegistryStore::Open(tmp / "machine.db", r.access)) << r.name;
    EXPECT_EQ(reader->ReadOnly(), r.access == TStoreAccess::ReadOnly) << r.name;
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
  auto reader = RegistryStore::Open(tmp / "machine.db", TStoreAccess::ReadOnly);
  TRegistry reg(*reader);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\LarkspanSrvc\\Interface1", false));
  EXPECT_EQ(reg.ReadString("Device"), "sw2 (not committed)");
}

// A read-only open writes nothing: a missing store is an empty hive and stays missing, and
// every write on it fails as on a read-only file.
TEST(RegistryStoreFile, ReadOnlyOpenCreatesAndWritesNothing) {
  TempFolder tmp;
  const std::string missing = tmp / "new/machine.db";
  auto empty = RegistryStore::Open(missing, TStoreAccess::ReadOnly);
  EXPECT_TRUE(empty->ReadOnly());
  TRegistry reg(*empty);
  EXPECT_TRUE(reg.OpenKey("\\", false));
  EXPECT_TRUE(reg.GetKeyNames().empty());
  EXPECT_FALSE(reg.OpenKey("\\SOFTWARE", true));
  EXPECT_EQ(RegistryError([&] { reg.CreateKey("\\SOFTWARE"); }), "Failed to create key \\SOFTWARE");
  EXPECT_NO_THROW(empty->MakePrivate());
  EXPECT_EQ(ModeOf(tmp / "new"), 0u) << "no folder made";

  TestSupport::WriteFile(tmp / "not-a-store.db", "plain text, not a store\n");
  EXPECT_EQ(RegistryError([&] {
              RegistryStore::Open(tmp / "not-a-store.db", TStoreAccess::ReadOnly);
            }).rfind("Cannot open the registry file " + tmp / "not-a-store.db" + ": ", 0),
            0u);
}

// The owner's bits stay as they are (a read-only store stays read-only); group and others
// lose theirs, on the -wal and -shm files too.
TEST_F(RegistryTest, MakePrivateTakesAwayGroupAndOthers) {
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
