// The journal file: the event log's entries as lines of a file where no journal runs, and
// the configuration key that turns it on in a program's bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
