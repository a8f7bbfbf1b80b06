// The journal file: the event log's entries as lines of a file where no journal runs, and
// the configuration key that turns it on in a program's bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/event_log.h"
#include "testsupport.h"

namespace {

TEST(FileEventLog, OneEscapedLinePerEntryAppendedToAPrivateFile) {
  TestSupport::TempFolder dir;
  Platform::ManualClock clock(LarkspanLib::EncodeDate(2017, 9, 18) + LarkspanLib::EncodeTime(7, 5, 3, 0));
  Platform::FileEventLog log(dir / "journal.log", clock);
  log.ReportEvent(Platform::kEventWarning, 0, 200, "LarkspanSrvc", "Slot 1: no sample:\r\ngarbage \x01 end");
  log.ReportEvent(Platform::kEventInformation, 4, 100, "Cisco.ExtractDataFromReg", "done");
  EXPECT_EQ(TestSupport::ReadFile(dir / "journal.log"),
            "2017-09-18 07:05:03 LarkspanSrvc[200] warning: Slot 1: no sample:\\r\\ngarbage \\x01 end\n"
            "2017-09-18 07:05:03 Cisco.ExtractDataFromReg[100] info: done\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / "journal.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Platform::FileEventLog nowhere(dir / "missing/journal.log", clock);
  try {
    nowhere.ReportEvent(Platform::kEventError, 0, 5, "Cisco", "text");
    ADD_FAILURE() << "no error";
  } catch (const Platform::EEventLogError& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "missing/journal.log"), std::string::npos) << e.what();
  }
}

// Someone who may write the journal file's folder could plant a link there that makes the
// programs append to a file of the link's choice, or a file of their own: the file is
// written only through no link, in a folder only we may write (or a sticky one, such as
// /tmp, when the file is ours).
TEST(FileEventLog, NoLinkAndNoFolderOthersMayWrite) {
  Platform::ManualClock clock(LarkspanLib::EncodeDate(2017, 9, 18));
  struct Row {
    const char* name;
    mode_t folderMode;
    bool bLink;           // the file's name is a link to a file elsewhere
    bool bOthersFile;     // the file is there already, another user's
    const char* refusal;  // in the error's text; "": written
  } rows[] = {
      {"a private folder", 0700, false, false, ""},
      {"a link", 0700, true, false, "a symbolic link"},
      {"a link in a sticky folder", 01777, true, false, "a symbolic link"},
      {"a folder all may write", 0777, false, false, "can be written by others"},
      {"a folder the group may write", 0770, false, false, "can be written by others"},
      {"a sticky folder, our file", 01777, false, false, ""},
      {"a sticky folder, another user's file", 01777, false, true, "is not ours"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.bOthersFile && geteuid() != 0) continue;  // only root can give a file away
    TestSupport::TempFolder dir;
    const std::string folder = dir / "logs", file = folder + "/journal.log", target = dir / "target";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TestSupport::WriteFile(target, "mine\n", 0600);
    if (row.bLink) {
      ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    }
    if (row.bOthersFile) {
      TestSupport::WriteFile(file, "", 0666);
      ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
    Platform::FileEventLog log(file, clock);
    try {
      log.ReportEvent(Platform::kEventError, 0, 5, "Cisco", "text");
      EXPECT_STREQ(row.refusal, "");
      EXPECT_NE(TestSupport::ReadFile(file).find("Cisco[5] err: text"), std::string::npos);
    } catch (const Platform::EEventLogError& e) {
      EXPECT_NE(std::string(row.refusal), "") << e.what();
      EXPECT_NE(std::string(e.what()).find(row.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_EQ(TestSupport::ReadFile(target), "mine\n");
    if (row.bOthersFile) {
      EXPECT_EQ(TestSupport::ReadFile(file), "");
    }
    chmod(folder.c_str(), 0700);
  }
}

TEST(FileEventLog, TheConfigurationPutsItIntoTheBundle) {
  TestSupport::TempFolder dir;
  TestSupport::ScopedEnv file("LARKSPAN_JOURNAL_FILE", dir / "journal.log");
  TestSupport::ScopedEnv machine("LARKSPAN_MACHINE_STORE", dir / "machine.db");
  TestSupport::ScopedEnv user("LARKSPAN_USER_STORE", dir / "user.db");
  TestSupport::ScopedEnv noFile("LARKSPAN_CONFIG", dir / "none.toml");
  const Platform::tConfig config = Platform::LoadConfig();
  EXPECT_EQ(config.sJournalFile, dir / "journal.log");
  TestSupport::FakeWindowServices window;
  Platform::PlatformOwner owner(config, window);
  owner.Bundle().Events->ReportEvent(Platform::kEventWarning, 0, 202, "LarkspanSrvc", "cycle skipped");
  EXPECT_NE(TestSupport::ReadFile(dir / "journal.log").find(" LarkspanSrvc[202] warning: cycle skipped\n"),
            std::string::npos);
}

}  // namespace
