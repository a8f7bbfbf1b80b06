// An event log for tests: records every entry, or refuses them all (as an unreachable
// journal does) when bRefuse is set. The journal itself cannot be checked in a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace TestSupport {

struct tLoggedEvent {
  uint16_t wType = 0;
  uint16_t wCategory = 0;
  uint32_t iId = 0;
  std::string sSource;
  std::string sText;
};

class RecordingEventLog : public Platform::EventLog {
 public:
  std::vector<tLoggedEvent> Events;
  bool bRefuse = false;

  void ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                   const std::string& text) override {
    if (bRefuse) throw Platform::EEventLogError("Cannot write to the journal");
    Events.push_back({type, category, id, source, text});
  }
};

}  // namespace TestSupport
