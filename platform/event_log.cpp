#include "platform/event_log.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstring>
#include <vector>

namespace Platform {

namespace {

// Fields go as whole byte strings: the text begins with line breaks and may hold any byte.
int SendToJournal(const std::vector<std::string>& fields) {
  std::vector<iovec> iov;
  iov.reserve(fields.size());
  for (const std::string& f : fields) iov.push_back(iovec{const_cast<char*>(f.data()), f.size()});
  return sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

}  // namespace

int JournalPriority(uint16_t type) {
  switch (type) {
    case kEventError: return 3;
    case kEventWarning: return 4;
    case kEventInformation: return 6;
    default: return 5;
  }
}

JournalEventLog::JournalEventLog(tJournalSend send) : send(send ? std::move(send) : SendToJournal) {}

void JournalEventLog::ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                                  const std::string& text) {
  const std::vector<std::string> fields = {
      "MESSAGE=" + text,
      "PRIORITY=" + std::to_string(JournalPriority(type)),
      "SYSLOG_IDENTIFIER=" + source,
      "LARKSPAN_EVENT_ID=" + std::to_string(id),
      "LARKSPAN_EVENT_CATEGORY=" + std::to_string(category),
      "LARKSPAN_EVENT_TYPE=" + std::to_string(type),
  };
  int rc = send(fields);
  if (rc < 0)
    throw EEventLogError("Cannot write to the journal (source " + source + ", event " + std::to_string(id) +
                         "): " + std::strerror(-rc));
}

}  // namespace Platform
