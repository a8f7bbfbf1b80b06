// The clock: local time and UTC of the system's clock, waits that a stop ends, and the
// manual clock of the tests.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/device_link.h"
#include "testsupport.h"

namespace {

TEST(Clock, TheSystemClocksLocalTimeIsItsUtcShiftedByTheTimeZone) {
  Platform::SystemClock clock;
  LarkspanLib::TDateTime utc = 0, local = 0;
  {
    TestSupport::ScopedEnv tz("TZ", "XXX-02:00");  // two hours ahead of UTC, no summer time
    tzset();
    utc = clock.NowUTC();
    local = clock.Now();
  }
  tzset();  // the zone of the environment again
  EXPECT_NEAR(local - utc, 2.0 / 24, 5.0 / 86400);
}

TEST(Clock, AStopEndsAWaitAtOnce) {
  Platform::SystemClock clock;
  Platform::LinkCancel stop;
  EXPECT_FALSE(clock.Sleep(1, &stop));
  stop.Set();
  EXPECT_TRUE(clock.Sleep(600000, &stop))
      << "a wait of ten minutes ends with the stop (or the test's time-out)";
  const int64_t before = clock.TickCount();
  clock.Sleep(20);
  EXPECT_GE(clock.TickCount() - before, 20) << "the tick count goes on over a wait";
}

TEST(Clock, TheManualClocksWaitsTakeNoTimeButAreCounted) {
  Platform::ManualClock clock(42996.5);
  Platform::LinkCancel stop;
  const int64_t before = clock.TickCount();
  EXPECT_FALSE(clock.Sleep(100));
  EXPECT_FALSE(clock.Sleep(250, &stop));
  stop.Set();
  EXPECT_TRUE(clock.Sleep(1000, &stop));
  EXPECT_EQ(clock.iSleptMs, 1350);
  EXPECT_GE(clock.TickCount() - before, 1350);
  EXPECT_EQ(clock.Now(), 42996.5) << "the time of day moves only when a test moves it";
  clock.dUtcOffset = 1.0 / 24;
  EXPECT_DOUBLE_EQ(clock.NowUTC(), 42996.5 - 1.0 / 24);
}

}  // namespace
