// The journal event log, with a stand-in for the journal that records each entry's fields.
#include "platform/event_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

struct tJournal {
  std::vector<Fields> Entries;
  int iResult = 0;  // what each send returns
  Platform::tJournalSend Send() {
    return [this](const Fields& fields) {
      Entries.push_back(fields);
      return iResult;
    };
  }
};

TEST(JournalEventLog, ThePriorityFollowsTheEventsType) {
  const struct {
    const char* sCase;
    uint16_t wType;
    const char* sPriority;
  } rows[] = {
      {"error", 1, "PRIORITY=3"},
      {"warning", 2, "PRIORITY=4"},
      {"information", 4, "PRIORITY=6"},
      {"no type", 0, "PRIORITY=5"},
      {"audit success", 8, "PRIORITY=5"},
      {"audit failure", 16, "PRIORITY=5"},
      {"error and warning bits", 3, "PRIORITY=5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sCase);
    tJournal journal;
    Platform::JournalEventLog log(journal.Send());
    log.ReportEvent(row.wType, 4, 100, "Cisco", "\r\n\r\ntext");
    ASSERT_EQ(journal.Entries.size(), 1u);
    EXPECT_EQ(journal.Entries[0], (Fields{"MESSAGE=\r\n\r\ntext", row.sPriority, "SYSLOG_IDENTIFIER=Cisco",
                                          "LARKSPAN_EVENT_ID=100", "LARKSPAN_EVENT_CATEGORY=4",
                                          "LARKSPAN_EVENT_TYPE=" + std::to_string(row.wType)}));
  }
}

TEST(JournalEventLog, TheTextGoesAsItsBytesAndARefusedSendRaises) {
  tJournal journal;
  Platform::JournalEventLog log(journal.Send());
  const std::string text("a\nb\0c\xff", 6);
  log.ReportEvent(Platform::kEventWarning, 0, 200, "LarkspanSrvc", text);
  ASSERT_EQ(journal.Entries.size(), 1u);
  EXPECT_EQ(journal.Entries[0][0], "MESSAGE=" + text);

  journal.iResult = -ECONNREFUSED;
  try {
    log.ReportEvent(Platform::kEventWarning, 0, 200, "LarkspanSrvc", "x");
    ADD_FAILURE() << "no error";
  } catch (const Platform::EEventLogError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot write to the journal (source LarkspanSrvc, event 200): Connection refused");
  }
}

}  // namespace
