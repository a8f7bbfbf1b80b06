/*
 * Supplies the real and the manual clock. The time of day comes from gettimeofday, tick counts
 * from steady_clock, so setting the system's date does not disturb measured intervals. ManualClock
 * adds its skipped waits to that same steady count.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/device_link.h"

namespace Platform {

namespace {

double UnixNow() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

LarkspanLib::TDateTime SystemClock::Now() { return LarkspanLib::UnixToDateTime(UnixNow(), true); }

LarkspanLib::TDateTime SystemClock::NowUTC() { return LarkspanLib::UnixToDateTime(UnixNow(), false); }

int64_t SystemClock::TickCount() { return SteadyMs(); }

double SystemClock::TickSeconds() { return SteadySeconds(); }

bool SystemClock::Sleep(int64_t ms, const LinkCancel* stop) {
  // A negative wait becomes 0 here, so a stop that was given is still consulted and decides the
  // result.
  if (stop) return stop->WaitFor(std::max<int64_t>(ms, 0));
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return false;
}

int64_t ManualClock::TickCount() { return SteadyMs() + iSleptMs; }

// Divided as a double to keep the fraction: 1500 ms of skipped waits adds 1.5 s, in step with
// TickCount.
double ManualClock::TickSeconds() { return SteadySeconds() + static_cast<double>(iSleptMs) / 1000; }

bool ManualClock::Sleep(int64_t ms, const LinkCancel* stop) {
  iSleptMs += std::max<int64_t>(ms, 0);
  return stop && stop->IsSet();
}

}  // namespace Platform
