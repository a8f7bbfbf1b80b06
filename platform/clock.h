// The clock: the one source of the time of day, of elapsed time and of waiting, so that
// tests control what the programs see as "now" and no routine sleeps behind their back.
//
// Deadlines of a single wait on a device or a store (DeviceLink, Deadline, the store's busy
// time-out) are kept by those stand-ins themselves: they bound input and output and must
// run out in real time whatever a test's clock shows.
#pragma once

#include <cstdint>

#include "support/datetime.h"

namespace Platform {

class LinkCancel;

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  // The current local date-time.
  virtual LarkspanLib::TDateTime Now() = 0;
  // The current date-time in UTC.
  virtual LarkspanLib::TDateTime NowUTC() = 0;
  // Milliseconds on a count that only goes forward (not a time of day): what intervals
  // between cycles and ticks are measured on.
  virtual int64_t TickCount() = 0;
  // The same count in seconds, to the microsecond: what short durations (one poll) are
  // measured on.
  virtual double TickSeconds() = 0;
  // Waits `ms` milliseconds (nothing for 0 or less), or less once `stop` is set when one is
  // given; true when the stop is set. Never raises.
  virtual bool Sleep(int64_t ms, const LinkCancel* stop = nullptr) = 0;
};

// The system's clock: the local time of the process's time zone, a steady tick count, and
// real waits.
class SystemClock : public Clock {
 public:
  LarkspanLib::TDateTime Now() override;
  LarkspanLib::TDateTime NowUTC() override;
  int64_t TickCount() override;
  double TickSeconds() override;
  bool Sleep(int64_t ms, const LinkCancel* stop = nullptr) override;
};

// A clock that shows what it is set to; tests move it. Its waits take no time: they add up
// in iSleptMs, which also moves TickCount on; otherwise the tick count runs in real time,
// since the waits on devices it is compared with are real.
class ManualClock : public Clock {
 public:
  explicit ManualClock(LarkspanLib::TDateTime t = 0) : tNow(t) {}
  LarkspanLib::TDateTime Now() override { return tNow; }
  LarkspanLib::TDateTime NowUTC() override { return tNow - dUtcOffset; }
  int64_t TickCount() override;
  double TickSeconds() override;
  // Returns at once: true when `stop` is set.
  bool Sleep(int64_t ms, const LinkCancel* stop = nullptr) override;

  LarkspanLib::TDateTime tNow;
  double dUtcOffset = 0;  // days that local time is ahead of UTC
  int64_t iSleptMs = 0;   // every wait asked for, added up
};

}  // namespace Platform
