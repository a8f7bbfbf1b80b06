/*
 * Checks how the samples of a day key become two byte totals in the year key, and how a typed date
 * starts that work. The counter rules come first on their own; then samples are put into the
 * fixture's store, RollupDay runs on them, and the outcome is read back as stored totals or as an
 * error text in the fake window. ProbeDayTotals gives a second, independent answer for random days
 * and for a day that another process was writing. The fake window keeps adding to its lists, so
 * tests that run several cases clear them between cases.
 */
#include "history/rollup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "history/counters.h"
#include "history/layout.h"
#include "history_fixture.h"
#include "probing_rollup.h"
#include "support/errors.h"
#include "support/text.h"

using namespace History;
using LarkspanLib::EncodeDate;
using LarkspanLib::TDateTime;

namespace {

const TDateTime kDay = EncodeDate(2017, 9, 18);  // day 261 of 2017
const char* const kBytesInName = "261-BytesIn";
const char* const kBytesOutName = "261-BytesOut";

struct tValue {
  std::string sName;
  std::string sText;
  bool bDword = false;  // stored as REG_DWORD instead of a string
};

// The values of one sample; a nullptr leaves that value out.
std::vector<tValue> S(int n, const char* time, const char* in, const char* out) {
  // A nullptr stores no value, while an empty string stores a value with empty text. The
  // difference matters for Time, where empty text must count as no sample.
  std::vector<tValue> v;
  if (time) v.push_back({SampleName(n, kTime), time});
  if (in) v.push_back({SampleName(n, kInBytes), in});
  if (out) v.push_back({SampleName(n, kOutBytes), out});
  return v;
}
// The text stays empty because Fill writes the number 7 for such a value; only its type matters
// here.
tValue Dword(const std::string& name) { return {name, "", true}; }
std::vector<tValue> Join(std::initializer_list<std::vector<tValue>> parts) {
  std::vector<tValue> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class RollupDayTest : public HistoryTest::HistoryFixture {
 protected:
  // Values go in one by one in the order given, and the key is created on the first write. A name
  // that occurs twice therefore keeps its last value.
  void Fill(int N, TDateTime day, const std::vector<tValue>& values) {
    for (const tValue& v : values) {
      if (v.bDword)
        PutDword(DayKey(N, day), v.sName, 7);
      else
        Put(DayKey(N, day), v.sName, v.sText);
    }
  }
};

TEST(Counters, DeltaRules) {
  struct Row {
    int64_t prev, cur, delta;
    tDeltaKind kind;
  };
  // A rising or equal counter gives the plain difference. A falling one is taken as a 32-bit wrap
  // if the previous reading fits in 32 bits: 4294967000 to 200 gives 4294967296 - 4294967000 + 200
  // = 496. A previous reading of 4294967296 or more cannot come from a 32-bit counter, so the fall
  // is a reset and the new reading itself is the delta.
  const Row rows[] = {
      {100, 300, 200, tDeltaKind::dkPlain},
      {300, 300, 0, tDeltaKind::dkPlain},
      {4294967000, 200, 496, tDeltaKind::dkWrap},
      {4294967295, 0, 1, tDeltaKind::dkWrap},
      {1000, 0, 4294966296, tDeltaKind::dkWrap},
      {4294967296, 0, 0, tDeltaKind::dkReset},
      {5000000000, 100, 100, tDeltaKind::dkReset},
      {5000000000, 6000000000, 1000000000, tDeltaKind::dkPlain},
      {-9223372036854775807 - 1, 9223372036854775807, -1, tDeltaKind::dkPlain},  // wraps, no overflow
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DeltaKind(r.prev, r.cur), r.kind) << r.prev << " -> " << r.cur;
    EXPECT_EQ(CounterDelta(r.prev, r.cur), r.delta) << r.prev << " -> " << r.cur;
  }
  // ParseReading takes exactly what StrToInt64 takes, with the same number or the same error.
  for (const char* text :
       {"0", "00", "123", " 5", "5 ", "-3", "+4", "", " ", "x", "12a", "123456789012345678",
        "9223372036854775807", "9223372036854775808", "99999999999999999999", "-"}) {
    // Numbers and error messages both end up as text, so one comparison below covers the value,
    // the failure and its wording.
    std::string expected, got;
    try {
      expected = std::to_string(LarkspanLib::StrToInt64(text));
    } catch (const LarkspanLib::EConvertError& e) {
      expected = e.what();
    }
    try {
      got = std::to_string(ParseReading(text));
    } catch (const LarkspanLib::EConvertError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected) << "'" << text << "'";
  }
  // The test is on the text, not on the number: just the single character 0 means no base, while
  // 00 is a reading of zero that can be counted from. Empty text is not covered here, which is why
  // ProbeDayTotals turns an empty previous reading into 0 before it asks.
  EXPECT_TRUE(IsNoBase("0"));
  EXPECT_FALSE(IsNoBase("00"));
  EXPECT_FALSE(IsNoBase(" 0"));
  EXPECT_FALSE(IsNoBase(""));
}

TEST_F(RollupDayTest, TotalsOfADayTable) {
  struct Row {
    const char* sCase;
    std::vector<tValue> Values;
    const char* sIn;  // expected totals; nullptr when the rollup must fail
    const char* sOut;
    const char* sMessage;  // the message box of a failure
  };
  // Each delta runs from the sample before, and a previous reading of 0 on either side drops both
  // deltas of that step. In the skipped-sample row, 1000 to 0 wraps to 4294966296, the step from 0
  // to 500 is dropped, and 500 to 700 adds 200, which makes 4294966496; the output adds 10 twice.
  // The failing rows also fix the order of work, since the first error met is the one reported:
  // both readings of a sample, then the input parse, then the output parse, then the next sample.
  const Row rows[] = {
      {"one sample", S(1, "00:05", "100", "50"), "0", "0", nullptr},
      {"two samples", Join({S(1, "t", "100", "50"), S(2, "t", "300", "80")}), "200", "30", nullptr},
      {"32-bit wrap", Join({S(1, "t", "4294967000", "50"), S(2, "t", "200", "80")}), "496", "30", nullptr},
      {"4294967295 then 0", Join({S(1, "t", "4294967295", "80"), S(2, "t", "0", "80")}), "1", "0", nullptr},
      {"previous 4294967295 still wraps", Join({S(1, "t", "4294967295", "5"), S(2, "t", "10", "6")}), "11",
       "1", nullptr},
      {"wrap, then no base", Join({S(1, "t", "1000", "10"), S(2, "t", "0", "20"), S(3, "t", "500", "30")}),
       "4294966296", "10", nullptr},
      {"the sample after a skipped one counts from the skipped one's readings",
       Join({S(1, "t", "1000", "10"), S(2, "t", "0", "20"), S(3, "t", "500", "30"), S(4, "t", "700", "40")}),
       "4294966496", "20", nullptr},
      {"previous output 0 stops the input too",
       Join({S(1, "t", "100", "0"), S(2, "t", "300", "50"), S(3, "t", "500", "80")}), "200", "30", nullptr},
      {"previous 00 is a reading", Join({S(1, "t", "00", "50"), S(2, "t", "5", "80")}), "5", "30", nullptr},
      {"readings other than plain digits between plain ones",
       Join({S(1, "t", "100", "50"), S(2, "t", " 300", "+80"), S(3, "t", "400", "90"),
             S(4, "t", "1000000000000000000", "95"), S(5, "t", "1000000000000000005", "99")}),
       "999999999999999905", "49", nullptr},
      {"samples 7 and 1000 only", Join({S(7, "t", "100", "50"), S(1000, "t", "300", "80")}), "200", "30",
       nullptr},
      {"samples 1 and 86400", Join({S(1, "t", "100", "50"), S(86400, "t", "300", "80")}), "200", "30",
       nullptr},
      {"empty Time is no sample",
       Join({S(1, "t", "100", "50"), S(2, "", "999", "999"), S(3, "t", "300", "80")}), "200", "30", nullptr},
      {"64-bit counter reset", Join({S(1, "t", "5000000000", "50"), S(2, "t", "100", "80")}), "100", "30",
       nullptr},
      {"64-bit counter rising", Join({S(1, "t", "5000000000", "50"), S(2, "t", "6000000000", "80")}),
       "1000000000", "30", nullptr},
      {"first sample without readings only sets the base",
       Join({S(1, "t", nullptr, nullptr), S(2, "t", "300", "80")}), "0", "0", nullptr},
      {"names not of the probed form are ignored",
       Join({S(1, "t", "100", "50"),
             {{"7-Time", "t"}, {"7-InBytes", "999999"}, {"7-OutBytes", "999999"}},
             {{"000002-Time", "t"}, {"000002-InBytes", "x"}, {"000002-OutBytes", "x"}},
             {{"00000-Time", "t"}, {"86401-Time", "t"}, {"00002-Times", "t"}, {"0000a-Time", "t"}},
             {Dword("00002-Timex"), Dword("00002-Bytes")},
             {{"00003-TIME", "t"}, {"00003-inbytes", "300"}, {"00003-OUTBYTES", "80"}}}),
       "200", "30", nullptr},
      {"non-string reading of a sample without Time is never read",
       Join({S(1, "t", "100", "50"), {Dword("00002-InBytes")}, S(3, "t", "300", "80")}), "200", "30",
       nullptr},
      {"Time without InBytes after a good sample",
       Join({S(1, "t", "100", "50"), S(2, "t", nullptr, nullptr)}), nullptr, nullptr,
       "'' is not a valid integer value (EConvertError) Trace="},
      {"OutBytes missing after a good sample", Join({S(1, "t", "100", "50"), S(2, "t", "300", nullptr)}),
       nullptr, nullptr, "'' is not a valid integer value (EConvertError) Trace="},
      {"reading not a number", Join({S(1, "t", "100", "50"), S(2, "t", "12a", "80")}), nullptr, nullptr,
       "'12a' is not a valid integer value (EConvertError) Trace="},
      {"non-string reading",
       Join({S(1, "t", "100", "50"), S(2, "t", nullptr, "80"), {Dword("00002-InBytes")}}), nullptr, nullptr,
       "Invalid data type for '00002-InBytes' (ERegistryError) Trace="},
      {"a Time of another type is no sample",
       Join({S(1, "t", "100", "50"),
             {Dword("00002-Time")},
             S(2, nullptr, "999", "999"),
             S(3, "t", "300", "80")}),
       "200", "30", nullptr},
      {"a sample's reads come before its parse",
       Join({S(1, "t", "100", "50"), S(2, "t", "x", nullptr), {Dword("00002-OutBytes")}}), nullptr, nullptr,
       "Invalid data type for '00002-OutBytes' (ERegistryError) Trace="},
      {"a parse comes before the next sample's reads",
       Join({S(1, "t", "100", "50"), S(2, "t", "x", "80"), {Dword("00003-Time")}}), nullptr, nullptr,
       "'x' is not a valid integer value (EConvertError) Trace="},
      {"input parse comes before output parse", Join({S(1, "t", "100", "50"), S(2, "t", "in", "out")}),
       nullptr, nullptr, "'in' is not a valid integer value (EConvertError) Trace="},
  };
  int slot = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sCase);
    // Each row on a day key of its own, so rows never meet.
    const int N = 1 + slot % 5;
    // The date moves on by one per row, so the day number in the total's name differs too, even
    // for rows that share a slot and a year key.
    const TDateTime rowDay = kDay + slot;
    ++slot;
    window.Messages.clear();
    Fill(N, rowDay, r.Values);
    RollupDay(p, N, rowDay);

    const std::string sYearKey = YearKey(N, LarkspanLib::DecodeDateTime(rowDay).iYear);
    const int d = LarkspanLib::DayOfTheYear(rowDay);
    if (r.sIn) {
      EXPECT_TRUE(window.Messages.empty()) << (window.Messages.empty() ? "" : window.Messages[0]);
      EXPECT_EQ(Get(sYearKey, DayName(d, kBytesIn)), r.sIn);
      EXPECT_EQ(Get(sYearKey, DayName(d, kBytesOut)), r.sOut);
    } else {
      // A failed rollup must show exactly one message and store neither total, not even the input
      // total when just the output was bad.
      EXPECT_EQ(window.Messages, std::vector<std::string>{r.sMessage});
      EXPECT_EQ(Get(sYearKey, DayName(d, kBytesIn)), std::nullopt);
      EXPECT_EQ(Get(sYearKey, DayName(d, kBytesOut)), std::nullopt);
    }
  }
}

TEST_F(RollupDayTest, MissingDayKeyIsCreatedEmptyAndGivesZeroTotals) {
  RollupDay(p, 2, kDay);
  EXPECT_TRUE(window.Messages.empty());
  HistoryTest::tHive hive = Dump();
  // Dump builds its paths from the child names it finds, so they have single backslashes. DayKey's
  // path has a double one, yet both lead to the same key.
  ASSERT_TRUE(hive.count("\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017-09-18"));
  EXPECT_TRUE(hive["\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017-09-18"].empty());
  EXPECT_EQ(Get(YearKey(2, 2017), kBytesInName), "0");
  EXPECT_EQ(Get(YearKey(2, 2017), kBytesOutName), "0");
}

TEST_F(RollupDayTest, DayFiveOfTheYearAndTheSlotsOwnKeys) {
  const TDateTime day5 = EncodeDate(2017, 1, 5) + 0.75;  // the time of day does not matter
  Fill(3, day5, Join({S(1, "t", "100", "50"), S(2, "t", "300", "80")}));
  RollupDay(p, 3, day5);
  EXPECT_EQ(Get("\\SOFTWARE\\\\LarkspanSrvc\\Interface3\\2017", "005-BytesIn"), "200");
  EXPECT_EQ(Get("\\SOFTWARE\\\\LarkspanSrvc\\Interface3\\2017", "005-BytesOut"), "30");
  // Slot 1 has no samples here, and rolling up slot 3 must not create anything for it.
  EXPECT_FALSE(KeyExists(YearKey(1, 2017)));
}

TEST_F(RollupDayTest, RollingUpTwiceOverwritesWithTheSameValues) {
  // This old total must be replaced, not added to: the result below is 200, not 1199.
  Put(YearKey(1, 2017), kBytesInName, "999");  // e.g. stored while the day was still running
  Fill(1, kDay, Join({S(1, "t", "100", "50"), S(2, "t", "300", "80")}));
  RollupDay(p, 1, kDay);
  // Comparing whole hives also catches stray keys or values that a second run might leave behind.
  HistoryTest::tHive first = Dump();
  RollupDay(p, 1, kDay);
  EXPECT_EQ(Dump(), first);
  EXPECT_EQ(Get(YearKey(1, 2017), kBytesInName), "200");
  EXPECT_TRUE(window.Messages.empty());
}

TEST_F(RollupDayTest, StoreThatCannotBeWrittenIsReportedInTheMessageBox) {
  Fill(1, kDay, Join({S(1, "t", "100", "50"), S(2, "t", "300", "80")}));
  // The store is closed before the mode changes and opened again afterwards, because a file
  // already open for writing stays writable whatever its new mode is.
  store.reset();
  ASSERT_EQ(chmod((tmp / "machine.db").c_str(), 0400), 0);
  store = Platform::RegistryStore::Open(tmp / "machine.db");
  // The platform holds a plain pointer to the store, so it must be set again after the old store
  // object is gone.
  p.Machine = store.get();

  // The day key already exists and can still be read, so the failure comes only when the result is
  // to be stored.
  RollupDay(p, 1, kDay);  // the year key cannot be created
  ASSERT_EQ(window.Messages.size(), 1u);
  EXPECT_EQ(window.Messages[0], "Failed to create key " + YearKey(1, 2017) + " (ERegistryError) Trace=");
  // The next day has no key yet, so this run already fails when it tries to create one, and the
  // message names the day key.
  RollupDay(p, 1, kDay + 1);  // nor the day key
  ASSERT_EQ(window.Messages.size(), 2u);
  EXPECT_EQ(window.Messages[1], "Failed to create key " + DayKey(1, kDay + 1) + " (ERegistryError) Trace=");
}

// Same totals or the same error as probing 86400 names, over days of random content:
// gaps, "0" and "00" readings, missing and empty values, junk, non-string values.
TEST_F(RollupDayTest, SameOutcomeAsProbingEveryNumber) {
  // The fixed seed and the plain remainder in pick give the same days on every run and with every
  // standard library, so a failing round can be repeated.
  std::mt19937 rng(20170918);
  // The order matters: the last two entries, at 8 and 9, are the ones that do not parse, and the
  // choice below reaches them only in rounds with faults.
  const char* const texts[] = {"0", "00", "5", "100", "4294967000", "4294967295", "5000000000", "7", "x", ""};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int iFailures = 0, iNonZero = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Thirty days from 18 September end on 17 October, so the fixed year 2017 in the lookups below
    // holds for each round.
    const TDateTime day = kDay + round;
    std::vector<tValue> values;
    // Odd rounds hold faults (missing readings, junk texts, non-string values), even ones
    // only what a sampler writes (gaps, "0" and "00", wraps, resets, empty "-Time").
    const bool bFaults = round % 2 == 1;
    const int count = 1 + pick(25);
    for (int i = 0; i < count; ++i) {
      // Three picks in four fall within 1 to 60, which gives close neighbours and repeated
      // numbers; the rest spread over the whole day and leave long gaps.
      const int n = pick(4) == 0 ? 1 + pick(86400) : 1 + pick(60);
      const std::string_view suffixes[] = {kTime, kInBytes, kOutBytes};
      for (std::string_view suffix : suffixes) {
        // With faults the range is 0 to 39, without them 20 to 39. So 0 and 1 (value left out) and
        // 3 (non-string value) can come up only in odd rounds, while an empty Time has a number in
        // both ranges, 5 and 25.
        const int what = pick(bFaults ? 40 : 20) + (bFaults ? 0 : 20);
        if (what < 2) continue;  // missing
        std::string name = SampleName(n, suffix);
        if (what == 4 || what == 24)
          name[6] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[6])));
        if (what == 3)
          values.push_back(Dword(name));
        else if (suffix == kTime)
          values.push_back({name, what == 5 || what == 25 ? "" : "t"});
        else
          values.push_back({name, texts[bFaults && pick(10) == 0 ? 8 + pick(2) : pick(8)]});
      }
      // Names of another form sort in between the samples' own and count for nothing.
      const std::string junk[] = {std::string("0").append(SampleName(n, kTime)),
                                  SampleName(n, kInBytes) + "x", SampleName(n, kOutBytes).substr(1),
                                  SampleName(n, "-Timer")};
      // The large number would visibly change the totals if such a name were ever taken for a
      // reading.
      if (pick(2) == 0) values.push_back({junk[pick(4)], "4294967000"});
    }
    Fill(1, day, values);

    std::string expected;
    {
      // The reference answer is taken from the stored key rather than from the list, so repeated
      // names count with the value that really survived.
      Platform::TRegistry reg(*store);
      ASSERT_TRUE(reg.OpenKey(DayKey(1, day), false));
      try {
        auto [in, out] = HistoryTest::ProbeDayTotals(reg);
        expected = std::to_string(in) + "/" + std::to_string(out);
      } catch (const std::exception& e) {
        // This builds the same text the rollup puts in its message box, so failures can be
        // compared word for word.
        expected = LarkspanLib::DescribeError(e) + " Trace=";
      }
    }
    window.Messages.clear();
    RollupDay(p, 1, day);
    const int d = LarkspanLib::DayOfTheYear(day);
    // A missing total shows as a question mark and fails the comparison instead of throwing.
    const std::string got = window.Messages.empty()
                                ? Get(YearKey(1, 2017), DayName(d, kBytesIn)).value_or("?") + "/" +
                                      Get(YearKey(1, 2017), DayName(d, kBytesOut)).value_or("?")
                                : window.Messages[0];
    EXPECT_EQ(got, expected);
    // Counts the failures and the totals other than 0/0, as a run where each round gave 0/0 would
    // match without testing much.
    iFailures += !window.Messages.empty();
    iNonZero += window.Messages.empty() && got != "0/0";
  }
  // The rounds must have met both outcomes to prove anything.
  EXPECT_GE(iFailures, 5);
  EXPECT_GE(iNonZero, 5);
}

// A second process adds samples to the day key, one transaction per sample as the sampler
// writes them, while rollups of that day run: every rollup succeeds on a consistent day.
TEST_F(RollupDayTest, SamplerWritingTheSameDayMeanwhile) {
  // Sample n reads 1000 n bytes in and 100 n out, so any run of samples totals 10:1.
  for (int n = 1; n <= 100; ++n) {
    // The first sample only sets the base, so samples 1 to n total 1000 (n - 1) in and 100 (n - 1)
    // out. For the 100 samples stored here that is 99000 and 9900.
    const std::string in = std::to_string(1000 * n), out = std::to_string(100 * n);
    Fill(1, kDay, S(n, "t", in.c_str(), out.c_str()));
  }
  // Two pipes steer the processes: the child sends one byte on the first once it has written a
  // sample, and the parent ends the child by closing its end of the second.
  int started[2], stop[2];
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(pipe(stop), 0);
  const std::string sFile = tmp / "machine.db";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(started[0]);
    // The child must drop its own copy of this write end, or the pipe would never count as closed
    // and its poll would not see the parent stop.
    close(stop[1]);
    int rc = 0;
    try {
      // The child opens the file for itself instead of using the store object it inherited through
      // fork, so the two processes meet only through the file.
      auto own = Platform::RegistryStore::Open(sFile);
      Platform::TRegistry reg(*own);
      for (int n = 101; n <= kSamplesPerDay; ++n) {
        {
          // The three values become visible together at Commit. Without that, a rollup could meet
          // a Time whose readings are not there yet and fail on the empty text.
          Platform::RegistryUpdate update(*own);
          if (!reg.OpenKey(DayKey(1, kDay), false)) throw std::runtime_error("no day key");
          reg.WriteString(SampleName(n, kTime), "t");
          reg.WriteString(SampleName(n, kInBytes), std::to_string(1000 * n));
          reg.WriteString(SampleName(n, kOutBytes), std::to_string(100 * n));
          update.Commit();
        }
        // The byte goes out only after the first commit, so the parent does not start its rollups
        // before the writer has really begun.
        if (n == 101 && write(started[1], "x", 1) != 1) throw std::runtime_error("pipe");
        pollfd pf{stop[0], POLLIN, 0};
        // A timeout of 0 only looks and does not wait. A closed pipe is reported as a hangup even
        // though just POLLIN was asked for, so the result is above 0.
        if (poll(&pf, 1, 0) > 0) break;  // the parent is done (or gone)
      }
    } catch (...) {
      rc = 1;
    }
    // Leaves without unwinding, so the child neither runs the fixture's destructors nor carries on
    // with the remaining tests. An exception has become exit code 1, which the parent checks.
    _exit(rc);
  }
  // With this end closed in the parent, the read below returns 0 if the child dies early, instead
  // of blocking forever.
  close(started[1]);
  close(stop[0]);
  char c = 0;
  ASSERT_EQ(read(started[0], &c, 1), 1) << "the writer did not start";

  for (int i = 0; i < 5; ++i) {
    RollupDay(p, 1, kDay);
    ASSERT_TRUE(window.Messages.empty()) << window.Messages[0];
    const int64_t in = std::stoll(Get(YearKey(1, 2017), kBytesInName).value_or("0"));
    const int64_t out = std::stoll(Get(YearKey(1, 2017), kBytesOutName).value_or("0"));
    // The 100 samples stored before the fork are the least each rollup must see; how many more it
    // sees depends on timing.
    EXPECT_GE(in, 99000);
    // Holds for whatever number of samples the rollup met, but not if input and output were summed
    // over different sets.
    EXPECT_EQ(in, 10 * out);
  }
  close(stop[1]);
  int status = 0;
  // The writer must be gone before the final comparison, since the rollup and the probe below have
  // to read the same day.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(started[0]);

  RollupDay(p, 1, kDay);
  Platform::TRegistry reg(*store);
  ASSERT_TRUE(reg.OpenKey(DayKey(1, kDay), false));
  auto [in, out] = HistoryTest::ProbeDayTotals(reg);
  EXPECT_EQ(Get(YearKey(1, 2017), kBytesInName), std::to_string(in));
  EXPECT_EQ(Get(YearKey(1, 2017), kBytesOutName), std::to_string(out));
}

class RollupCommandTest : public HistoryTest::HistoryFixture {
 protected:
  void SetUp() override {
    // The base must run too: it resets the global settings and sets the regional date format that
    // the prompt and the typed dates depend on.
    HistoryFixture::SetUp();
    clock.tNow = kDay + 0.6;  // 18/09/17 14:24
  }
};

TEST_F(RollupCommandTest, CancelChangesNothing) {
  window.bInputAccepted = false;
  Button1Click(p, "1");
  // The prompt shows the regional date format in capitals and offers the clock's date, written in
  // that format.
  EXPECT_EQ(window.InputPrompts, std::vector<std::string>{"Rollup date|DD/MM/YY|18/09/17"});
  EXPECT_TRUE(window.Messages.empty());
  EXPECT_TRUE(window.Cursor.empty());
  // Only the root without values is left, so cancelling did not even create an empty day key.
  EXPECT_EQ(Dump(), (HistoryTest::tHive{{"", {}}}));
}

TEST_F(RollupCommandTest, EnteredDatesTable) {
  struct Row {
    const char* sCase;
    const char* sAnswer;
    const char* sSlot;
    const char* sYearKey;
    const char* sValue;
  };
  // No samples are stored, so each total is 0 and the rows only show which slot, year and day were
  // reached. 2016 is a leap year, which makes 31 December day 366.
  const Row rows[] = {
      {"the default, today", "", "1", "\\SOFTWARE\\LarkspanSrvc\\Interface1\\2017", "261-BytesIn"},
      {"a typed day, regional order", "5/1/17", "4", "\\SOFTWARE\\LarkspanSrvc\\Interface4\\2017",
       "005-BytesIn"},
      {"surrounding blanks", " 31/12/16 ", "2", "\\SOFTWARE\\LarkspanSrvc\\Interface2\\2016", "366-BytesIn"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sCase);
    window.Messages.clear();
    window.Cursor.clear();
    window.sInputAnswer = r.sAnswer;
    Button1Click(p, r.sSlot);
    // An empty answer stands for accepting the offered date. Typed text comes back unchanged in
    // the message, blanks included, although they are ignored when the date is read.
    const std::string shown = *r.sAnswer ? r.sAnswer : "18/09/17";
    EXPECT_EQ(window.Messages, std::vector<std::string>{"Rollup for " + shown + " Done"});
    EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
    EXPECT_EQ(Get(r.sYearKey, r.sValue), "0");
  }
}

TEST_F(RollupCommandTest, DoneAlsoAfterAReportedFailure) {
  Put(DayKey(1, kDay), "00001-Time", "t");
  // A first sample has nothing to be compared with, yet its readings are still fetched, so the
  // wrong type is enough to make the rollup fail.
  PutDword(DayKey(1, kDay), "00001-InBytes", 1);
  Button1Click(p, "1");
  EXPECT_EQ(window.Messages,
            (std::vector<std::string>{"Invalid data type for '00001-InBytes' (ERegistryError) Trace=",
                                      "Rollup for 18/09/17 Done"}));
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
}

TEST_F(RollupCommandTest, DateThatDoesNotConvertRaisesWithoutRollupOrDone) {
  // The last text shows that blanks alone are not taken as the offered date: they fail to convert
  // like the others.
  for (const char* text : {"31/02/17", "yesterday", "2017-09-18", "  "}) {
    SCOPED_TRACE(text);
    window.Cursor.clear();
    window.sInputAnswer = text;
    // Unlike an error inside the rollup, this one leaves Button1Click as an exception and is not
    // shown in a message box.
    EXPECT_THROW(Button1Click(p, "1"), LarkspanLib::EConvertError);
    EXPECT_TRUE(window.Messages.empty());
    // The cursor must return to the arrow even when the exception passes through.
    EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  }
  EXPECT_EQ(Dump(), (HistoryTest::tHive{{"", {}}}));
}

}  // namespace
