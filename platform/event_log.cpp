#include "platform/event_log.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstring>
#include <vector>

namespace Platform {

void JournalEventLog::ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                                  const std::string& text) {
  // Fields go as whole byte strings: the text begins with line breaks and may hold any byte.
  std::vector<std::string> fields = {
      "MESSAGE=" + text,
      "PRIORITY=6",
      "SYSLOG_IDENTIFIER=" + source,
      "LARKSPAN_EVENT_ID=" + std::to_string(id),
      "LARKSPAN_EVENT_CATEGORY=" + std::to_string(category),
      "LARKSPAN_EVENT_TYPE=" + std::to_string(type),
  };
  std::vector<iovec> iov;
  iov.reserve(fields.size());
  for (std::string& f : fields) iov.push_back(iovec{f.data(), f.size()});
  int rc = sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
  if (rc < 0)
    throw EEventLogError("Cannot write to the journal (source " + source + ", event " + std::to_string(id) +
                         "): " + std::strerror(-rc));
}

}  // namespace Platform
