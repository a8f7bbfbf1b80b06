#include "history/samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/layout.h"
#include "history_fixture.h"
#include "support/errors.h"

using namespace History;
using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;
using LarkspanLib::TDateTime;

namespace {

const TDateTime kDay = EncodeDate(2017, 9, 18);

TEST(SampleMoment, NumberAndTimeTextOfAMoment) {
  struct {
    const char* sName;
    TDateTime dtWhen;
    int iNumber;
    const char* sTime;
  } rows[] = {
      {"midnight", kDay, 1, "00:00:00"},
      {"one second past", kDay + EncodeTime(0, 0, 1, 0), 2, "00:00:01"},
      {"half past noon", kDay + EncodeTime(12, 34, 56, 0), 45297, "12:34:56"},
      {"last second", kDay + EncodeTime(23, 59, 59, 0), 86400, "23:59:59"},
      {"milliseconds drop", kDay + EncodeTime(8, 0, 0, 999), 28801, "08:00:00"},
      {"rounds into the next day", kDay + EncodeTime(23, 59, 59, 999) + 0.9 / 86400000.0, 1, "00:00:00"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SampleNumber(row.dtWhen), row.iNumber) << row.sName;
    EXPECT_EQ(SampleTimeText(row.dtWhen), row.sTime) << row.sName;
  }
}

class WalkDaySamplesTest : public HistoryTest::HistoryFixture {
 protected:
  // Each reading the walk hands over, as "n<-prev in/out: counted delta-in/delta-out".
  std::vector<std::string> Walk(tDayTotals* totals = nullptr) {
    std::vector<std::string> seen;
    Platform::TRegistry reg(*store);
    if (!reg.OpenKey(DayKey(1, kDay), false)) return seen;
    const tDayTotals t = WalkDaySamples(reg, [&](const tReading& r) {
      std::string line = std::to_string(r.Sample()) + "<-" + std::to_string(r.PrevSample()) + " " +
                         std::string(r.In()) + "/" + std::string(r.Out()) + ":";
      if (r.Counted()) line += " " + std::to_string(r.DeltaIn()) + "/" + std::to_string(r.DeltaOut());
      seen.push_back(line);
    });
    if (totals) *totals = t;
    return seen;
  }
  void Sample(int n, const char* time, const char* in, const char* out) {
    if (time) Put(DayKey(1, kDay), SampleName(n, kTime), time);
    if (in) Put(DayKey(1, kDay), SampleName(n, kInBytes), in);
    if (out) Put(DayKey(1, kDay), SampleName(n, kOutBytes), out);
  }
};

// What the sampler writes is what the walk reads back, with the deltas of the counter rules.
TEST_F(WalkDaySamplesTest, WrittenSamplesComeBackWithTheirDeltas) {
  WriteSample(*store, 1, kDay + EncodeTime(0, 5, 0, 0), 4294967000, 10);
  WriteSample(*store, 1, kDay + EncodeTime(0, 10, 0, 0), 200, 30);
  WriteSample(*store, 1, kDay + EncodeTime(0, 15, 0, 0), 0, 40);
  WriteSample(*store, 1, kDay + EncodeTime(0, 20, 0, 0), 100, 50);
  EXPECT_EQ(Get(DayKey(1, kDay), "00301-Time"), "00:05:00");
  tDayTotals totals;
  EXPECT_EQ(Walk(&totals), (std::vector<std::string>{"301<-0 4294967000/10:", "601<-301 200/30: 496/20",
                                                     "901<-601 0/40: 4294967096/10", "1201<-901 100/50:"}));
  EXPECT_EQ(totals.iSamples, 4);
  EXPECT_EQ(totals.iCounted, 2);
  EXPECT_EQ(totals.iBytesIn, 496 + 4294967096);
  EXPECT_EQ(totals.iBytesOut, 30);
}

// The one rule every reader of a day shares: a sample is a "-Time" that is a non-empty
// text; a "-Time" of another type cannot be read and is no sample, so the readings around
// it are compared with each other as if it were not there.
TEST_F(WalkDaySamplesTest, ATimeThatCannotBeReadIsNoSample) {
  Sample(1, "t", "100", "10");
  PutDword(DayKey(1, kDay), SampleName(2, kTime), 7);
  Sample(2, nullptr, "x", "x");
  Sample(3, "", "y", "y");
  Sample(4, "t", "300", "30");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"1<-0 100/10:", "4<-1 300/30: 200/20"}));
}

// The readings' errors: a reading of another type raises when its sample is reached, a
// text that is no number when its delta is asked for; an empty reading before a sample
// means no base for the totals but is still a text that does not parse.
TEST_F(WalkDaySamplesTest, ReadingsThatCannotBeTaken) {
  Sample(1, "t", "100", "10");
  PutDword(DayKey(1, kDay), SampleName(2, kInBytes), 7);
  Sample(2, "t", nullptr, "20");
  EXPECT_THROW(
      {
        try {
          Walk();
        } catch (const Platform::ERegistryError& e) {
          EXPECT_STREQ(e.what(), "Invalid data type for '00002-InBytes'");
          throw;
        }
      },
      Platform::ERegistryError);

  Put(DayKey(1, kDay), SampleName(2, kInBytes), "12a");
  EXPECT_THROW(
      {
        try {
          Walk();
        } catch (const LarkspanLib::EConvertError& e) {
          EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
          throw;
        }
      },
      LarkspanLib::EConvertError);

  // The first sample without readings: the next one only sets the base for the totals, yet
  // a reader with its own rule for the base (the report) may ask for its delta and fail.
  Platform::TRegistry reg(*store);
  reg.OpenKey(DayKey(1, kDay), true);
  reg.DeleteValue(SampleName(1, kInBytes));
  reg.DeleteValue(SampleName(1, kOutBytes));
  reg.WriteString(SampleName(2, kInBytes), "300");
  int iAsked = 0;
  const tDayTotals totals = WalkDaySamples(reg, [&](const tReading& r) {
    if (r.Sample() != 2) return;
    EXPECT_FALSE(r.Counted());
    EXPECT_EQ(r.PrevIn(), "");
    EXPECT_THROW(r.DeltaIn(), LarkspanLib::EConvertError);
    ++iAsked;
  });
  EXPECT_EQ(iAsked, 1);
  EXPECT_EQ(totals.iSamples, 2);
  EXPECT_EQ(totals.iCounted, 0);
}

}  // namespace
