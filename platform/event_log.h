// The event log: one entry per event, with a source name, a type, a category, an event id
// and one text. On Linux the entries go to the systemd journal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/errors.h"

namespace Platform {

// Raised when an entry cannot be written (no journal to reach, a refused send).
LARKSPAN_ERROR_CLASS(EEventLogError, LarkspanLib::ELarkspanError);

// The event types the programs report with.
inline constexpr uint16_t kEventError = 1;
inline constexpr uint16_t kEventWarning = 2;
inline constexpr uint16_t kEventInformation = 4;

class EventLog {
 public:
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  virtual ~EventLog() = default;

  // Writes one entry: the event's type (kEventError, kEventWarning, kEventInformation),
  // category and id, the source it is reported under, and its one text, taken as it is.
  // Raises EEventLogError when the entry is not written.
  virtual void ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                           const std::string& text) = 0;
};

// The journal priority of an event type: error 3 (err), warning 4 (warning), information
// 6 (info), any other type 5 (notice). So `journalctl -p warning` shows the errors and the
// warnings and leaves out the information entries.
int JournalPriority(uint16_t type);

// Sends one journal entry made of `fields` ("NAME=value", any bytes in the value). Returns 0,
// or a negative errno when the entry was not written (as sd_journal_sendv does).
using tJournalSend = std::function<int(const std::vector<std::string>& fields)>;

// Entries in the systemd journal: SYSLOG_IDENTIFIER = the source, PRIORITY from the type
// (JournalPriority), MESSAGE = the text, and LARKSPAN_EVENT_ID, LARKSPAN_EVENT_CATEGORY,
// LARKSPAN_EVENT_TYPE as fields of their own. Read them back with
//   journalctl -t Cisco -o verbose        or        journalctl LARKSPAN_EVENT_ID=100
class JournalEventLog : public EventLog {
 public:
  // Entries go to `send`; when it is empty, to the journal through sd_journal_sendv.
  explicit JournalEventLog(tJournalSend send = {});

  // Raises EEventLogError naming the source, the event id and the reason when `send` fails.
  void ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                   const std::string& text) override;

 private:
  tJournalSend send;
};

class Clock;

// Entries as lines of a text file, in place of the journal where none runs (a container, a
// test run that reads them back): each entry is appended with one write, as
//   "yyyy-mm-dd hh:nn:ss SOURCE[ID] PRIORITY: TEXT"
// (the local time from `clock`, PRIORITY the journal's name of it: err, warning, notice,
// info), the text's control characters escaped (EscapeControls), so that an entry is one
// line even when several programs write to the file at once. The file is created, mode
// 0600, when missing; it is opened for each entry, so that it may be rotated meanwhile. It
// is opened through no symbolic link, and refused in a folder that group or others may
// write unless the folder is sticky (as /tmp) and the file ours.
class FileEventLog : public EventLog {
 public:
  FileEventLog(std::string fileName, Clock& clock);

  // Raises EEventLogError naming the file and the reason when the line is not written.
  void ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                   const std::string& text) override;

 private:
  std::string sFileName;
  Clock& clock;
};

}  // namespace Platform
