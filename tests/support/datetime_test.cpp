/*
 * Converts dates between day numbers, calendar parts, text and Unix time, and checks both
 * directions. A TDateTime counts days from 30 December 1899, with the time of day as its fraction,
 * so a date and a time are simply added. The first test ties EncodeDate to plain numbers, and
 * later ones build their expected values with it. Text is read either by regional settings, with
 * the current year passed in so that the result does not depend on the clock, or in one fixed
 * form. Bad input comes back as false from TryStrToDate and as EConvertError from the throwing
 * functions.
 */
#include "support/datetime.h"

#include <gtest/gtest.h>

#include "support/errors.h"

using namespace LarkspanLib;

namespace {
// The pattern sets the order of the parts and their padding: 8 September is "08/09/2017" here and
// "9/8/2017" with kMDY.
const RegionalSettings kDMY = RegionalSettings::With("dd/mm/yyyy", '/');
const RegionalSettings kMDY = RegionalSettings::With("m/d/yyyy", '/');
const RegionalSettings kDotDMY =
    RegionalSettings::With("dd/mm/yyyy", '.');  // "/" in a pattern is the separator
}  // namespace

TEST(DateTime, EncodeAndDecodeAroundTheEpoch) {
  struct Row {
    const char* name;
    int y, m, d;
    double value;
  };
  // Day 0 is 30 December 1899, which makes 1 January 1900 day 2; earlier days are negative.
  const Row rows[] = {
      {"epoch", 1899, 12, 30, 0},    {"day one", 1899, 12, 31, 1},       {"day before", 1899, 12, 29, -1},
      {"1900-01-01", 1900, 1, 1, 2}, {"2017-09-18", 2017, 9, 18, 42996}, {"leap day", 2016, 2, 29, 42429},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(EncodeDate(r.y, r.m, r.d), r.value) << r.name;
    tDateParts p = DecodeDateTime(r.value);
    // The three parts are packed into one number, 20170918 for 18 September 2017, so that one
    // comparison covers them.
    EXPECT_EQ(p.iYear * 10000 + p.iMonth * 100 + p.iDay, r.y * 10000 + r.m * 100 + r.d) << r.name;
  }
  // 2017 is no leap year: a day past the month's end is refused, not carried over into March.
  EXPECT_THROW(EncodeDate(2017, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2017, 13, 1), EConvertError);
}

TEST(DateTime, DayOfTheYearAtMonthAndYearEnds) {
  EXPECT_EQ(DayOfTheYear(EncodeDate(2017, 1, 1)), 1);
  // January to August of 2017 have 243 days, and 18 more make 261.
  EXPECT_EQ(DayOfTheYear(EncodeDate(2017, 9, 18)), 261);
  EXPECT_EQ(DayOfTheYear(EncodeDate(2017, 12, 31)), 365);
  EXPECT_EQ(DayOfTheYear(EncodeDate(2016, 12, 31)), 366);
  // The time of day is cut off, not rounded, so late evening on the last day is still day 366.
  EXPECT_EQ(DayOfTheYear(EncodeDate(2016, 12, 31) + 0.99), 366);
}

TEST(DateTime, FormatsTheFixedPatterns) {
  const TDateTime t = EncodeDate(2017, 3, 5) + EncodeTime(7, 4, 9, 250);
  struct Row {
    const char* pattern;
    const char* expected;
  };
  // "mm" is the month, but after an hour it is the minutes: the same moment gives 03 in
  // "yyyy-mm-dd" and 04 in "hh:mm:ss.zzz". Upper case means the same as lower case, and text in
  // single quotes is copied.
  const Row rows[] = {
      {"yyyymmdd", "20170305"},    {"yyyy-mm-dd", "2017-03-05"}, {"hh:mm:ss.zzz", "07:04:09.250"},
      {"HH:MM", "07:04"},          {"hh:nn:ss", "07:04:09"},     {"d/m/yy", "5/3/17"},
      {"mmmm yyyy", "March 2017"}, {"h:nn am/pm", "7:04 am"},    {"'at' hh", "at 07"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatDateTime(r.pattern, t, kDMY), r.expected) << r.pattern;
  // The third argument is the time separator, which replaces the ":" of the pattern just as the
  // date separator replaces "/".
  EXPECT_EQ(FormatDateTime("hh:mm", t, RegionalSettings::With("dd/mm/yyyy", '/', '.')), "07.04");
  // Seconds that are not shown are dropped: rounding would turn this into 00:00 of the next day.
  EXPECT_EQ(FormatDateTime("HH:MM", EncodeDate(2017, 3, 5) + EncodeTime(23, 59, 59, 999), kDMY), "23:59");
}

TEST(DateTime, ShortDateInEachRegionalOrder) {
  const TDateTime d = EncodeDate(2017, 9, 8);
  EXPECT_EQ(DateToStr(d, kDMY), "08/09/2017");
  EXPECT_EQ(DateToStr(d, kMDY), "9/8/2017");
  EXPECT_EQ(DateToStr(d, kDotDMY), "08.09.2017");
  EXPECT_EQ(DateToStr(1, kDMY), "31/12/1899");
}

TEST(DateTime, StrToDateFollowsTheRegionalOrderAndSeparator) {
  const int kYear = 2017;  // the current year, as the caller's clock gives it
  struct Row {
    const char* name;
    const RegionalSettings* rs;
    const char* text;
    int y, m, d;
  };
  // Day and month may have one digit even where the pattern says "dd", and blanks around the text
  // are ignored. "7/11" is 7 November or July 11, depending on the settings.
  const Row good[] = {
      {"dmy", &kDMY, "18/09/2017", 2017, 9, 18},         {"mdy", &kMDY, "9/18/2017", 2017, 9, 18},
      {"dot", &kDotDMY, "18.9.2017", 2017, 9, 18},       {"blanks", &kDMY, " 1/1/2017 ", 2017, 1, 1},
      {"two-digit year", &kDMY, "7/11/10", 2010, 11, 7}, {"mdy 7/11/2010", &kMDY, "7/11/2010", 2010, 7, 11},
  };
  for (const Row& r : good) {
    TDateTime dt = 0;
    ASSERT_TRUE(TryStrToDate(r.text, *r.rs, kYear, dt)) << r.name;
    EXPECT_DOUBLE_EQ(dt, EncodeDate(r.y, r.m, r.d)) << r.name;
  }
  struct Bad {
    const char* name;
    const RegionalSettings* rs;
    const char* text;
  };
  // The first text is a good date with "/" as separator and fails only because these settings want
  // ".". "31/02/2017" has the right form but names no day.
  const Bad bad[] = {
      {"wrong separator", &kDotDMY, "7/11/2010"},
      {"one number", &kDotDMY, "1"},
      {"with time", &kDMY, "1/1/2017 10:30"},
      {"not a day", &kDMY, "31/02/2017"},
      {"letters", &kDMY, "a/b/c"},
      {"empty", &kDMY, ""},
  };
  for (const Bad& r : bad) {
    TDateTime dt = 0;
    EXPECT_FALSE(TryStrToDate(r.text, *r.rs, kYear, dt)) << r.name;
  }
  EXPECT_THROW(StrToDate("x", kDMY, kYear), EConvertError);
}

// A date without a year takes the current one, and a year of one or two digits the one of
// the 100 years from 50 before the current year: both follow the year the caller gives.
TEST(DateTime, TheCurrentYearFillsInAMissingOrShortYear) {
  struct Row {
    const char* name;
    int currentYear;
    const char* text;
    int y, m, d;
  };
  // With 2017 as the current year the window is 1967 to 2066, so 67 gives 1967 and 66 gives 2066.
  // For 99 the window moves between 2049 (1999 to 2098) and 2050 (2000 to 2099). The number of
  // digits decides, not the value: "0067" is the year 67.
  const Row rows[] = {
      {"no year", 2017, "18/9", 2017, 9, 18},
      {"no year, another current year", 2031, "18/9", 2031, 9, 18},
      {"no year, 29 February of a leap year", 2016, "29/2", 2016, 2, 29},
      {"two digits, 50 years back", 2017, "1/1/67", 1967, 1, 1},
      {"two digits, 49 years on", 2017, "1/1/66", 2066, 1, 1},
      {"two digits, the current year", 2017, "1/1/17", 2017, 1, 1},
      {"one digit", 2017, "1/1/5", 2005, 1, 1},
      {"two digits, across a century", 2049, "1/1/99", 1999, 1, 1},
      {"two digits, across a century too", 2050, "1/1/99", 2099, 1, 1},
      {"four digits stay", 2017, "1/1/0067", 67, 1, 1},
  };
  for (const Row& r : rows) {
    TDateTime dt = 0;
    ASSERT_TRUE(TryStrToDate(r.text, kDMY, r.currentYear, dt)) << r.name;
    EXPECT_DOUBLE_EQ(dt, EncodeDate(r.y, r.m, r.d)) << r.name;
  }
  // The same text is accepted above with 2016: the day is checked after the year has been filled
  // in.
  TDateTime dt = 0;
  EXPECT_FALSE(TryStrToDate("29/2", kDMY, 2017, dt)) << "no 29 February in the current year";
}

// The fixed forms of the command lines: "yyyy-mm-dd", and with a time "yyyy-mm-dd hh:nn:ss",
// whatever the regional settings.
TEST(DateTime, FixedFormsOfDateAndTime) {
  struct Row {
    const char* name;
    const char* text;
    bool withTime;
    double expected;
    // nullptr marks a text that must be accepted; otherwise this is the message after the quoted
    // input.
    const char* error;
  };
  // There are three kinds of refusal: the form, the calendar day and the time of day. The form is
  // strict about digits, signs and blanks, and its message names the form with a time when
  // withTime is set, even if the text holds only a date.
  const Row rows[] = {
      {"a day", "2017-09-18", false, EncodeDate(2017, 9, 18), nullptr},
      {"a day where a time may stand", "2017-09-18", true, EncodeDate(2017, 9, 18), nullptr},
      {"a time", "2017-09-18 10:05:30", true, EncodeDate(2017, 9, 18) + EncodeTime(10, 5, 30, 0), nullptr},
      {"leap day", "2016-02-29", false, EncodeDate(2016, 2, 29), nullptr},
      {"a time where none may stand", "2017-09-18 10:05:30", false, 0,
       "is not a date of the form yyyy-mm-dd"},
      {"short numbers", "2017-9-18", true, 0, "is not a time of the form yyyy-mm-dd hh:nn:ss"},
      {"regional form", "18/09/2017", false, 0, "is not a date of the form yyyy-mm-dd"},
      {"no separators", "20200101", false, 0, "is not a date of the form yyyy-mm-dd"},
      {"blank before", " 2017-09-18", false, 0, "is not a date of the form yyyy-mm-dd"},
      {"sign", "2017-09-+8", false, 0, "is not a date of the form yyyy-mm-dd"},
      {"no such day", "2017-02-29", false, 0, "is not a day of the calendar"},
      {"month 13", "2017-13-01", true, 0, "is not a day of the calendar"},
      {"year 0", "0000-01-01", false, 0, "is not a day of the calendar"},
      {"hour 24", "2017-09-18 24:00:00", true, 0, "is not a time of the day"},
  };
  for (const Row& r : rows) {
    if (!r.error) {
      EXPECT_DOUBLE_EQ(ParseFixedDateTime(r.text, r.withTime), r.expected) << r.name;
      continue;
    }
    try {
      ParseFixedDateTime(r.text, r.withTime);
      ADD_FAILURE() << r.name << ": no error";
    } catch (const EConvertError& e) {
      // The whole message is compared, for example "'2017-02-29' is not a day of the calendar".
      EXPECT_EQ(std::string(e.what()), "'" + std::string(r.text) + "' " + r.error) << r.name;
    }
  }
}

TEST(DateTime, RegionalSettingsFromTheCLocale) {
  // LC_ALL overrides the other locale variables, so the result does not depend on the settings of
  // whoever runs the test.
  setenv("LC_ALL", "C", 1);
  RegionalSettings rs = RegionalSettings::FromLocale();
  unsetenv("LC_ALL");
  EXPECT_EQ(rs.ShortDateFormat, "mm/dd/yy");
  EXPECT_EQ(rs.DateSeparator, '/');
  EXPECT_EQ(rs.TimeSeparator, ':');
  EXPECT_EQ(rs.LongTimeFormat, "hh:nn:ss");
  // Month names are indexed from 0, so 8 is the ninth month.
  EXPECT_EQ(rs.LongMonthNames[8], "September");
}

TEST(DateTime, UtcToUnixAndBack) {
  EXPECT_DOUBLE_EQ(UtcToUnix(EncodeDate(1970, 1, 1)), 0);
  const double t = UtcToUnix(EncodeDate(2017, 9, 18) + EncodeTime(10, 0, 0, 250));
  // 18 September 2017 is 17427 days after 1 January 1970; times 86400 that is 1505692800, and ten
  // hours add 36000. The milliseconds stay as the fraction.
  EXPECT_DOUBLE_EQ(t, 1505728800.25);
  // With false the result is the UTC time again, not the local one.
  EXPECT_DOUBLE_EQ(UnixToDateTime(t, false), EncodeDate(2017, 9, 18) + EncodeTime(10, 0, 0, 250));
}
