// The spool file's format on real files: lines read back as written, a write cut short at
// any byte never read as a sample with other values, the bound, one sampler per spool.
#include "service/sample_spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "history/samples.h"
#include "support/datetime.h"
#include "support/errors.h"
#include "testsupport.h"

namespace {

using Service::ParseSpoolLine;
using Service::SpoolLine;
using Service::tStoredSample;

tStoredSample Sample(int N, int second, int64_t in, int64_t out, int day = 18) {
  return {N, {LarkspanLib::EncodeDate(2017, 9, day), second}, in, out};
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

void ExpectSame(const tStoredSample& a, const tStoredSample& b, const std::string& row) {
  EXPECT_EQ(a.N, b.N) << row;
  EXPECT_EQ(a.Moment.dtDay, b.Moment.dtDay) << row;
  EXPECT_EQ(a.Moment.iSecond, b.Moment.iSecond) << row;
  EXPECT_EQ(a.iBytesIn, b.iBytesIn) << row;
  EXPECT_EQ(a.iBytesOut, b.iBytesOut) << row;
}

TEST(SampleSpool, CrcIsTheStandardOne) {
  EXPECT_EQ(Service::Crc32("123456789"), 0xcbf43926u);
  EXPECT_EQ(Service::Crc32(""), 0u);
}

// A line as written and its sample read back, at the edges of each field.
TEST(SampleSpool, LinesReadBackAsWritten) {
  struct Row {
    const char* name;
    tStoredSample s;
    const char* text;  // the line without its checksum
  } rows[] = {
      {"first second of a day", Sample(1, 0, 0, 0), "1 2017-09-18 0 0 0"},
      {"last second of a day", Sample(5, 86399, 4294967295, 1), "5 2017-09-18 86399 4294967295 1"},
      {"slot above 99999", Sample(100000, 61, 7, 8), "100000 2017-09-18 61 7 8"},
      {"64-bit counters", Sample(2, 3600, INT64_MAX, 9007199254740993), nullptr},
      {"a leap day", {3, {LarkspanLib::EncodeDate(2016, 2, 29), 1}, 1, 2}, "3 2016-02-29 1 1 2"},
  };
  for (const Row& r : rows) {
    const std::string line = SpoolLine(r.s);
    ASSERT_EQ(line.back(), '\n') << r.name;
    if (r.text) {
      EXPECT_EQ(line.substr(0, line.size() - 10), r.text) << r.name;
    }
    const auto back = ParseSpoolLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << r.name;
    ExpectSame(*back, r.s, r.name);
  }
}

// Lines that are not samples: each is refused, never read with other values.
TEST(SampleSpool, LinesThatAreNotSamplesAreRefused) {
  const std::string good = SpoolLine(Sample(1, 61, 1000, 2000));
  const std::string body = good.substr(0, good.size() - 10);  // "1 2017-09-18 61 1000 2000"
  auto withCrc = [](const std::string& text) {
    char crc[12];
    std::snprintf(crc, sizeof crc, " %08x", Service::Crc32(text));
    return text + crc;
  };
  struct Row {
    const char* name;
    std::string line;
  } rows[] = {
      {"empty", ""},
      {"a digit changed", "1 2017-09-18 61 1000 2001" + good.substr(good.size() - 10, 9)},
      {"checksum in upper case", body + " " +
                                     [&] {
                                       std::string c = good.substr(good.size() - 9, 8);
                                       for (char& ch : c) ch = static_cast<char>(std::toupper(ch));
                                       return c;
                                     }()},
      {"cut in the checksum", good.substr(0, good.size() - 3)},
      {"cut in the data", good.substr(0, 10)},
      {"slot 0", withCrc("0 2017-09-18 61 1000 2000")},
      {"a second past the day", withCrc("1 2017-09-18 86400 1000 2000")},
      {"a day that does not exist", withCrc("1 2017-02-30 61 1000 2000")},
      {"a day in another form", withCrc("1 18/09/2017 61 1000 2000")},
      {"a leading zero", withCrc("1 2017-09-18 061 1000 2000")},
      {"a field too many", withCrc("1 2017-09-18 61 1000 2000 3")},
      {"two spaces", withCrc("1 2017-09-18  61 1000 2000")},
      {"a counter that is not a number", withCrc("1 2017-09-18 61 1e3 2000")},
      {"a trailing CR", withCrc("1 2017-09-18 61 1000 2000") + "\r"},
  };
  for (const Row& r : rows) EXPECT_FALSE(ParseSpoolLine(r.line)) << r.name << ": " << r.line;
}

// A crash may cut the last append at any byte: whatever the cut, the whole lines before it
// read back as written and the torn one is dropped and counted, never read as a sample.
TEST(SampleSpool, ATornLastRecordIsDroppedAtEveryCut) {
  TestSupport::TempFolder tmp;
  const std::string file = tmp / "spool";
  const std::string first = SpoolLine(Sample(1, 61, 1000, 2000)) + SpoolLine(Sample(2, 61, 3000, 4000));
  const std::string last = SpoolLine(Sample(1, 121, 1500, 2500));
  for (size_t cut = 1; cut < last.size(); ++cut) {
    const std::string row = "cut after " + std::to_string(cut) + " bytes";
    WriteFile(file, first + last.substr(0, cut));
    const Service::tSpoolContents c = Service::ReadSpool(file);
    ASSERT_EQ(c.Samples.size(), 2u) << row;
    EXPECT_EQ(c.iDamaged, 1) << row;
    EXPECT_EQ(c.iBytes, static_cast<int64_t>(first.size())) << row;
    ExpectSame(c.Samples[1], Sample(2, 61, 3000, 4000), row);
  }
  // A damaged line between whole ones: only it is lost.
  WriteFile(file, SpoolLine(Sample(1, 1, 1, 1)) + "garbage\n" + SpoolLine(Sample(1, 2, 2, 2)));
  const Service::tSpoolContents c = Service::ReadSpool(file);
  ASSERT_EQ(c.Samples.size(), 2u);
  EXPECT_EQ(c.iDamaged, 1);
  EXPECT_EQ(c.Samples[1].Moment.iSecond, 2);
  EXPECT_TRUE(Service::ReadSpool(tmp / "none").Samples.empty());
}

// Opening a spool whose last append was cut short writes it anew with the whole lines, so
// that the next append starts on a line of its own and is read back.
TEST(SampleSpool, OpeningATornSpoolMendsItBeforeTheNextAppend) {
  TestSupport::TempFolder tmp;
  const std::string file = tmp / "state/spool";
  {
    Service::SampleSpool spool(file, 1 << 20);
    ASSERT_EQ(spool.Append({Sample(1, 61, 1000, 2000)}), 1u);
  }
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string torn = SpoolLine(Sample(1, 121, 1500, 2500));
  WriteFile(file, ReadFile(file) + torn.substr(0, 17));
  {
    Service::SampleSpool spool(file, 1 << 20);
    EXPECT_EQ(spool.Loaded().iDamaged, 1);
    ASSERT_EQ(spool.Loaded().Samples.size(), 1u);
    ASSERT_EQ(spool.Append({Sample(1, 181, 1700, 2700)}), 1u);
  }
  const Service::tSpoolContents c = Service::ReadSpool(file);
  EXPECT_EQ(c.iDamaged, 0);
  ASSERT_EQ(c.Samples.size(), 2u);
  ExpectSame(c.Samples[1], Sample(1, 181, 1700, 2700), "appended after the mend");
}

// The bound: an append takes the samples that fit, in order, and no more.
TEST(SampleSpool, AnAppendStopsAtTheBound) {
  TestSupport::TempFolder tmp;
  const std::string file = tmp / "spool";
  const int64_t lineBytes = static_cast<int64_t>(SpoolLine(Sample(1, 10000, 1000, 2000)).size());
  Service::SampleSpool spool(file, 3 * lineBytes + lineBytes / 2);
  EXPECT_EQ(spool.Append({Sample(1, 10000, 1000, 2000), Sample(1, 10001, 1000, 2000)}), 2u);
  EXPECT_EQ(spool.Append({Sample(1, 10002, 1000, 2000), Sample(1, 10003, 1000, 2000)}), 1u);
  EXPECT_EQ(spool.Append({Sample(1, 10004, 1000, 2000)}), 0u);
  EXPECT_EQ(spool.Bytes(), 3 * lineBytes);
  const Service::tSpoolContents c = Service::ReadSpool(file);
  ASSERT_EQ(c.Samples.size(), 3u);
  EXPECT_EQ(c.Samples[2].Moment.iSecond, 10002);
  spool.Replace({c.Samples[2]});
  EXPECT_EQ(Service::ReadSpool(file).Samples.size(), 1u);
  EXPECT_EQ(spool.Bytes(), lineBytes);
}

// Two samplers never share a spool: the second is refused while the first holds it.
TEST(SampleSpool, ASecondSamplerOnTheSameSpoolIsRefused) {
  TestSupport::TempFolder tmp;
  const std::string file = tmp / "spool";
  auto first = std::make_unique<Service::SampleSpool>(file, 1 << 20);
  try {
    Service::SampleSpool second(file, 1 << 20);
    ADD_FAILURE() << "a second sampler opened the spool";
  } catch (const LarkspanLib::EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("is in use by another sampler"), std::string::npos) << e.what();
  }
  first.reset();
  EXPECT_NO_THROW(Service::SampleSpool again(file, 1 << 20));
}

}  // namespace
