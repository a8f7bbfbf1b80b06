// The source of "now" for routines whose timing tests must control.
#pragma once

#include "support/datetime.h"

namespace Platform {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  // The current local date-time.
  virtual LarkspanLib::TDateTime Now() = 0;
};

class SystemClock : public Clock {
 public:
  LarkspanLib::TDateTime Now() override { return LarkspanLib::Now(); }
};

// A clock that shows what it is set to; tests move it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(LarkspanLib::TDateTime t = 0) : tNow(t) {}
  LarkspanLib::TDateTime Now() override { return tNow; }
  LarkspanLib::TDateTime tNow;
};

}  // namespace Platform
