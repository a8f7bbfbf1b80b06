// fill-demo's history: what the daily rollup makes of it is what was written.
#include "service/demo_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../history/history_fixture.h"
#include "history/counters.h"
#include "history/layout.h"
#include "history/rollup.h"
#include "history/samples.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "service/sampler.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/errors.h"
#include "testsupport.h"

namespace {

using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;
using LarkspanLib::TDateTime;

// The history fixture: a complete bundle on a store file of its own.
class DemoHistoryTest : public HistoryTest::HistoryFixture {
 protected:
  // googletest runs this after each test, even one stopped by an ASSERT, so settings kept in
  // globals do not reach the next test.
  void TearDown() override { Settings::ResetGlobals(); }

  // A missing key reads as "", which no std::to_string result equals, so a rollup that wrote
  // nothing shows up as a plain mismatch.
  std::string Read(const std::string& key, const std::string& name) {
    Platform::TRegistry reg(*store);
    return reg.OpenKey(key, false) ? reg.ReadString(name) : "";
  }
};

// The day's samples in order: (number, time, in, out).
struct tSample {
  // The second of the day plus one: 1 is midnight, 301 is 00:05:00 and 43201 is noon.
  int n;
  std::string sTime, sIn, sOut;
};
// Gathers the separate time, in and out values of each sample into one entry. A day without a key
// gives an empty vector.
std::vector<tSample> SamplesOf(Platform::RegistryStore& store, const std::string& key) {
  std::vector<tSample> samples;
  Platform::TRegistry reg(store);
  if (!reg.OpenKey(key, false)) return samples;
  // Keyed by number, so the result is in time order whatever order the store lists its values in.
  // The tests compare neighbours and take back() as the latest sample.
  std::map<int, tSample> byNumber;
  for (const Platform::tRegValue& v : reg.ReadAllValues()) {
    for (auto suffix : {History::kTime, History::kInBytes, History::kOutBytes}) {
      if (auto n = History::ParseSampleName(v.sName, suffix)) {
        // The first of a sample's values creates the entry and the others fill it in. A value that
        // is absent leaves its text empty.
        tSample& s = byNumber[*n];
        s.n = *n;
        (suffix == History::kTime ? s.sTime : suffix == History::kInBytes ? s.sIn : s.sOut) = v.sData;
      }
    }
  }
  for (auto& [n, s] : byNumber) samples.push_back(s);
  return samples;
}

// Compares three accounts of each day: the summary that the fill returns, the samples read back
// from the store, and the totals that the rollup works out from them.
TEST_F(DemoHistoryTest, RollupTotalsMatchTheCountersWritten) {
  struct {
    const char* sName;
    int iDays, iStep;
    TDateTime dtEnd;
    uint64_t iSeed;
  } rows[] = {
      {"three weeks over a leap day, 5 minutes", 21, 300, EncodeDate(2024, 3, 5), 7},
      {"over a year's end, 1 minute", 3, 60, EncodeDate(2021, 1, 1), 2},
      {"hourly", 4, 3600, EncodeDate(2019, 6, 30), 3},
      {"a step that does not divide the day", 2, 7, EncodeDate(2020, 2, 2), 4},
  };
  // Each row fills a slot of its own, because all rows share one store and would otherwise mix
  // their days.
  int slot = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sName);
    const int N = ++slot;
    Service::tDemoOptions o;
    o.N = N;
    o.iDays = row.iDays;
    o.iStepSeconds = row.iStep;
    o.dtEnd = row.dtEnd;
    o.iSeed = row.iSeed;
    Service::tDemoSummary summary = Service::FillDemoHistory(*store, o);
    ASSERT_EQ(summary.Days.size(), static_cast<size_t>(row.iDays));

    int wrapsSeen = 0;
    int64_t samples = 0;
    for (const Service::tDemoDay& day : summary.Days) {
      const std::string date = History::DayKeyName(day.dtDay);
      std::vector<tSample> written = SamplesOf(*store, History::DayKey(N, day.dtDay));
      EXPECT_EQ(written.size(), static_cast<size_t>(day.iSamples)) << date;
      // The day's length divided by the step, rounded up: at most 288 samples for 300 s and 12343
      // for 7 s. Gaps may make it fewer.
      EXPECT_LE(day.iSamples, (86400 + row.iStep - 1) / row.iStep) << date;
      samples += day.iSamples;
      for (size_t i = 0; i < written.size(); ++i) {
        const tSample& s = written[i];
        EXPECT_EQ(s.sTime, History::SampleTimeText(day.dtDay + (s.n - 1) / 86400.0)) << date << " " << s.n;
        EXPECT_NE(s.sIn, "0") << date << " " << s.n;
        EXPECT_NE(s.sOut, "0") << date << " " << s.n;
        EXPECT_LE(std::stoll(s.sIn), History::kMax32BitReading);
        // A counter lower than in the sample before has wrapped. In and out falling together count
        // once, and a wrap between two days is not counted.
        if (i > 0 && (std::stoll(s.sIn) < std::stoll(written[i - 1].sIn) ||
                      std::stoll(s.sOut) < std::stoll(written[i - 1].sOut)))
          ++wrapsSeen;
      }

      // The samples were read before this call, so the checks above see the day as the fill left
      // it.
      History::RollupDay(p, N, day.dtDay);
      const int d = LarkspanLib::DayOfTheYear(day.dtDay);
      // The year comes from the day itself, not from dtEnd: the second row has two days under 2020
      // and one under 2021.
      const std::string year = History::YearKey(N, LarkspanLib::DecodeDateTime(day.dtDay).iYear);
      EXPECT_EQ(Read(year, History::DayName(d, History::kBytesIn)), std::to_string(day.iBytesIn)) << date;
      EXPECT_EQ(Read(year, History::DayName(d, History::kBytesOut)), std::to_string(day.iBytesOut)) << date;
    }
    EXPECT_EQ(summary.iSamples, samples);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(window.Messages.empty()) << window.Messages.front();
    if (row.iDays >= 3) {
      EXPECT_GT(wrapsSeen, 0) << "no day with a 32-bit wrap inside it";
    }
  }
}

TEST_F(DemoHistoryTest, AYearHasTheShapeOfAWorkingWeekWithGapsAndWraps) {
  Service::tDemoOptions o;
  o.iDays = 364;  // whole weeks
  o.dtEnd = EncodeDate(2023, 12, 31);
  Service::tDemoSummary summary = Service::FillDemoHistory(*store, o);
  ASSERT_EQ(summary.Days.size(), 364u);
  double weekdays = 0, weekends = 0, nights = 0, afternoons = 0;
  for (const Service::tDemoDay& day : summary.Days) {
    // Day 0 of a TDateTime is Saturday, 30 December 1899, and (0 + 5) % 7 gives 5. Values 5 and 6
    // are therefore the weekend.
    const int weekDay = (static_cast<int>(day.dtDay) + 5) % 7;  // Monday 0
    (weekDay >= 5 ? weekends : weekdays) += static_cast<double>(day.iBytesIn);
  }
  // 364 days hold 260 weekdays and 104 weekend days, so this compares averages per day and asks
  // for more than double.
  EXPECT_GT(weekdays / 260, 2.0 * weekends / 104) << "weekends are quieter";
  // Within a working day, the afternoon is busier than the small hours.
  std::vector<tSample> monday = SamplesOf(*store, History::DayKey(1, EncodeDate(2023, 12, 4)));
  ASSERT_GT(monday.size(), 200u);
  for (size_t i = 1; i < monday.size(); ++i) {
    // CounterDelta rather than a subtraction, since the counter may wrap between two samples. The
    // whole difference goes to the hour of the later sample, also after a gap.
    const double delta =
        static_cast<double>(History::CounterDelta(std::stoll(monday[i - 1].sIn), std::stoll(monday[i].sIn)));
    const int hour = (monday[i].n - 1) / 3600;
    if (hour >= 14 && hour < 16) afternoons += delta;
    if (hour >= 2 && hour < 4) nights += delta;
  }
  EXPECT_GT(afternoons, 3 * nights);
  EXPECT_GT(summary.iGaps, 20);
  EXPECT_GT(summary.iWraps, 50);
  // 288 samples a day make 104832 without gaps. The gaps must cost something, but less than about
  // a tenth.
  EXPECT_LT(summary.iSamples, 364 * 288);
  EXPECT_GT(summary.iSamples, 364 * 288 * 9 / 10);
}

TEST_F(DemoHistoryTest, NothingLaterThanNowAndNothingOutOfRange) {
  Service::tDemoOptions o;
  o.N = 2;
  o.iDays = 2;
  o.dtEnd = EncodeDate(2022, 5, 10) + 1;  // tomorrow of now: no sample of that day
  o.dtNow = EncodeDate(2022, 5, 10) + EncodeTime(12, 0, 0, 0);
  Service::tDemoSummary summary = Service::FillDemoHistory(*store, o);
  ASSERT_EQ(summary.Days.size(), 1u);
  std::vector<tSample> today = SamplesOf(*store, History::DayKey(2, EncodeDate(2022, 5, 10)));
  ASSERT_FALSE(today.empty());
  // Noon is number 43201, the last one allowed. The lower bound asks for a sample at 11:00:00 or
  // later, so the day is filled nearly up to now.
  EXPECT_LE(today.back().n, 12 * 3600 + 1);
  EXPECT_GT(today.back().n, 11 * 3600);
  EXPECT_TRUE(SamplesOf(*store, History::DayKey(2, EncodeDate(2022, 5, 11))).empty());

  // Each row breaks one option and keeps the others valid. The step limit is tight: 3600 is
  // accepted in the hourly row above, 3601 is refused here.
  struct {
    const char* sName;
    int N, iDays, iStep;
  } bad[] = {{"slot 0", 0, 1, 300},
             {"slot 1000000", 1000000, 1, 300},
             {"no days", 1, 0, 300},
             {"step 0", 1, 1, 0},
             {"step over an hour", 1, 1, 3601}};
  for (const auto& row : bad) {
    Service::tDemoOptions b;
    b.N = row.N;
    b.iDays = row.iDays;
    b.iStepSeconds = row.iStep;
    b.dtEnd = EncodeDate(2022, 1, 1);
    EXPECT_THROW(Service::FillDemoHistory(*store, b), LarkspanLib::EConvertError) << row.sName;
  }
}

}  // namespace
