// The event log: one entry per event, with a source name, a type, a category, an event id
// and one text. On Linux the entries go to the systemd journal.
#pragma once

#include <cstdint>
#include <string>

#include "support/errors.h"

namespace Platform {

// Raised when an entry cannot be written (no journal to reach, a refused send).
LARKSPAN_ERROR_CLASS(EEventLogError, LarkspanLib::ELarkspanError);

class EventLog {
 public:
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  virtual ~EventLog() = default;

  // Writes one entry: the event's type (4 = information), category and id, the source it is
  // reported under, and its one text, taken as it is. Raises EEventLogError when the entry
  // is not written.
  virtual void ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                           const std::string& text) = 0;
};

// Entries in the systemd journal: SYSLOG_IDENTIFIER = the source, PRIORITY 6 (info),
// MESSAGE = the text, and LARKSPAN_EVENT_ID, LARKSPAN_EVENT_CATEGORY, LARKSPAN_EVENT_TYPE as
// fields of their own. Read them back with
//   journalctl -t Cisco -o verbose        or        journalctl LARKSPAN_EVENT_ID=100
class JournalEventLog : public EventLog {
 public:
  void ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                   const std::string& text) override;
};

}  // namespace Platform
