// The platform bundle: one of each stand-in, built once by each main() (and by each test
// fixture) and handed down to the core routines.
#pragma once

#include "support/datetime.h"

namespace Platform {

class WindowServices;
class Clock;
class RegistryStore;
class EventLog;

struct TPlatform {
  WindowServices* Window = nullptr;   // message boxes, cursor, pending messages, shell "open"
  Clock* clock = nullptr;             // "now" of the poll cycle and the routines tests time
  RegistryStore* Machine = nullptr;   // HKEY_LOCAL_MACHINE
  RegistryStore* User = nullptr;      // HKEY_CURRENT_USER
  EventLog* Events = nullptr;         // the event log
  int iReadTimeoutMs = 20000;         // bound of every wait on a device
  LarkspanLib::RegionalSettings Regional;  // the user's date and time formats
};

}  // namespace Platform
