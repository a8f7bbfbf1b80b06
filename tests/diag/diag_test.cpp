/*
 * Checks the Diag functions that report trouble: event log entries, time stamps, registry strings
 * and the failure report that combines them. Each test calls a function with the fixture's
 * platform, then reads back what reached the recording event log, the fake window or the user
 * store. The clock is set by hand, so the expected texts can hold exact times. Program-wide
 * settings are reset around each test, so that none inherits another's state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diag/event_log.h"
#include "diag/trace.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "recording_event_log.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/errors.h"
#include "testsupport.h"

using namespace LarkspanLib;
using TestSupport::RecordingEventLog;

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::ResetGlobals();
    p.Regional = RegionalSettings::With("dd/mm/yyyy", '/');
  }
  void TearDown() override { Settings::ResetGlobals(); }

  // The value of the open HKEY_CURRENT_USER store, "" when missing.
  std::string UserValue(const std::string& key, const std::string& name) {
    // Opening with false leaves a missing key missing, so looking a value up cannot create the
    // path being checked.
    Platform::TRegistry reg(*user);
    return reg.OpenKey(key, false) ? reg.ReadString(name) : "";
  }

  TestSupport::TempFolder tmp;
  // Members are built in order of declaration: the platform needs the folder's path, and the
  // references below need the platform. Destruction runs in reverse, so the folder outlives the
  // store inside it.
  TestSupport::TestPlatform tp{EncodeDate(2017, 9, 18) + EncodeTime(14, 3, 7, 250), tmp.Path()};
  std::unique_ptr<Platform::RegistryStore>& user = tp.user;
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::ManualClock& clock = tp.clock;
  RecordingEventLog& events = tp.events;
  Platform::tPlatform& p = tp.p;
};

TEST_F(DiagTest, EventLogEntriesCarryTwoLineBreaksAndTheSource) {
  Diag::WriteEventLog(p, 4, 4, 50004, "debug", "Cisco.ExtractDataFromReg");
  Diag::WriteEventLog(p, 4, 4, 100, "", "");  // empty text, empty source
  // The source is 41 characters over the limit of 259; the entry is still written, with the source
  // cut.
  Diag::WriteEventLog(p, 4, 7, 9, "x", std::string(300, 's'));
  ASSERT_EQ(events.Events.size(), 3u);
  const auto& e = events.Events;
  EXPECT_EQ(e[0].wType, 4);
  EXPECT_EQ(e[0].wCategory, 4);
  EXPECT_EQ(e[0].iId, 50004u);
  EXPECT_EQ(e[0].sSource, "Cisco.ExtractDataFromReg");
  EXPECT_EQ(e[0].sText, "\r\n\r\ndebug");
  EXPECT_EQ(e[1].sSource, window.ApplicationTitle()) << "an empty source is the application's title";
  EXPECT_EQ(e[1].sText, "\r\n\r\n");
  EXPECT_EQ(e[2].wCategory, 7);
  EXPECT_EQ(e[2].sSource, std::string(259, 's')) << "the source buffer holds 259 characters";
  EXPECT_EQ(window.iProcessMessages, 0) << "written entries let no message through";
}

TEST_F(DiagTest, AnEntryThatCannotBeWrittenIsDroppedAndLetsMessagesThrough) {
  events.bRefuse = true;
  EXPECT_NO_THROW(Diag::WriteEventLog(p, 4, 4, 100, "text", "Cisco"));
  EXPECT_EQ(window.iProcessMessages, 1);
  EXPECT_TRUE(events.Events.empty());
  EXPECT_TRUE(window.Messages.empty()) << "no trace and no message";
}

TEST_F(DiagTest, TimeStampTextIsTheTimeOfDayWithMilliseconds) {
  struct Row {
    const char* name;
    TDateTime when;
    char sep;
    const char* expected;
  };
  // The fraction counts forward from midnight even when the day is negative: -2.25 is day -2 and a
  // quarter, 0.25 * 24 = 6 hours, so 06:00 and not 18:00. By that rule -1 would be midnight, but
  // it is reserved for the current time.
  const Row rows[] = {
      {"zero", 0, ':', "00:00:00.000"},
      {"14:03:07.250", EncodeDate(2017, 9, 18) + EncodeTime(14, 3, 7, 250), ':', "14:03:07.250"},
      {"regional separator", EncodeTime(14, 3, 7, 250), '.', "14.03.07.250"},
      {"last millisecond", EncodeDate(2016, 12, 31) + EncodeTime(23, 59, 59, 999), ':', "23:59:59.999"},
      {"date part ignored", 1.5, ':', "12:00:00.000"},
      {"before 1899-12-30", -2.25, ':', "06:00:00.000"},
      {"-1 is now (the clock)", -1, ':', "14:03:07.250"},
  };
  for (const Row& r : rows) {
    // Only the separators between hours, minutes and seconds follow this setting; the point before
    // the milliseconds is fixed.
    p.Regional.TimeSeparator = r.sep;
    EXPECT_EQ(Diag::TimeStampText(p, r.when), r.expected) << r.name;
  }
}

TEST_F(DiagTest, WriteRegStringCreatesThePathAndReplacesTheValue) {
  EXPECT_TRUE(Diag::WriteRegString(p, "", "LarkspanSrvc\\Interface3", "Exception", "first"));
  EXPECT_TRUE(Diag::WriteRegString(p, "", "LarkspanSrvc\\Interface3", "Exception", "second"));
  EXPECT_EQ(UserValue("\\SOFTWARE\\\\LarkspanSrvc\\Interface3", "Exception"), "second");
  // A company name becomes a level of its own between SOFTWARE and the given path.
  EXPECT_TRUE(Diag::WriteRegString(p, "Acme", "LarkspanSrvc\\Interface1", "Exception", "x"));
  EXPECT_EQ(UserValue("\\SOFTWARE\\Acme\\LarkspanSrvc\\Interface1", "Exception"), "x");
}

TEST_F(DiagTest, WriteRegStringReportsFailureOnlyThroughItsResult) {
  // A store file without write permission: the key cannot be created.
  const std::string file = tmp / "readonly.db";
  // The returned store is dropped at once; the call is made to leave a file on disk for chmod to
  // act on.
  Platform::RegistryStore::Open(file);
  chmod(file.c_str(), 0400);
  auto readOnly = Platform::RegistryStore::Open(file);
  // This is a plain pointer, so readOnly must stay alive until the write below has returned.
  p.User = readOnly.get();
  EXPECT_FALSE(Diag::WriteRegString(p, "", "LarkspanSrvc\\Interface3", "Exception", "x"));
}

TEST_F(DiagTest, TraceTextsHaveTheFixedHead) {
  EXPECT_EQ(Diag::EventTraceText("'' is not a valid integer value", "EConvertError"),
            "%LRKSVC-1-20002: '' is not a valid integer value (EConvertError)");
  EXPECT_EQ(Diag::RecordTraceText(p, "boom", "ERegistryError", 307),
            "%LRKSVC-1-20002: 14:03:07.250 boom (ERegistryError) Trace=307");
  // An empty message keeps the spaces on both sides of it, hence two in a row before the class.
  EXPECT_EQ(Diag::RecordTraceText(p, "", "Exception", -5),
            "%LRKSVC-1-20002: 14:03:07.250  (Exception) Trace=-5");
}

TEST_F(DiagTest, ReportFailureWritesEvent100ThenTheSlotsLastExceptionRecord) {
  Diag::WriteReportFailure(p, 3, EConvertError("'x' is not a valid integer value"), 315);
  // One second more turns 14:03:07.250 into 14:03:08.250, which shows that the record's time is
  // taken at each report.
  clock.tNow += EncodeTime(0, 0, 1, 0);
  // A standard exception is reported under the class name Exception, while EConvertError above
  // keeps its own. The number 710 appears only in the registry record, not in the event.
  Diag::WriteReportFailure(p, 3, std::runtime_error("second"), 710);
  ASSERT_EQ(events.Events.size(), 2u);
  EXPECT_EQ(events.Events[0].iId, 100u);
  EXPECT_EQ(events.Events[0].wType, 4);
  EXPECT_EQ(events.Events[0].wCategory, 4);
  EXPECT_EQ(events.Events[0].sSource, "Cisco");
  EXPECT_EQ(events.Events[0].sText,
            "\r\n\r\n%LRKSVC-1-20002: 'x' is not a valid integer value (EConvertError)");
  EXPECT_EQ(events.Events[1].sText, "\r\n\r\n%LRKSVC-1-20002: second (Exception)");
  // Only the latest record stays; with the empty company the path holds two backslashes.
  EXPECT_EQ(UserValue("\\SOFTWARE\\\\LarkspanSrvc\\Interface3", "Exception"),
            "%LRKSVC-1-20002: 14:03:08.250 second (Exception) Trace=710");
}
