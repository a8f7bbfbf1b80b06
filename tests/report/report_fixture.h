// A platform bundle on real store files in a temporary folder for the traffic report, with
// helpers to fill the history and to read back the workbook the report writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "history/layout.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "recording_event_log.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/files.h"
#include "testsupport.h"

namespace ReportTest {

using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;
using LarkspanLib::TDateTime;

// One worksheet as written: its name, its row count, the cells of its data rows (a text
// cell's text, a formula cell's "=" + body, the row-number cell "=ROW()-3") and the two
// formulas of its total row (empty when it has none).
struct tSheet {
  std::string sName;
  std::string sRowCount;
  std::vector<std::vector<std::string>> Rows;
  std::vector<std::string> Total;
  std::string sText;  // the sheet's whole text
};

inline std::string XmlUnescape(std::string s) {
  static const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#123;", "{"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, strlen(from), to);
  return s;
}

inline std::vector<tSheet> ReadSheets(const std::string& workbook) {
  std::vector<tSheet> sheets;
  static const std::regex head(
      R"re(<Worksheet ss:Name="([^"]*)">\r\n  <Table [^>]*ss:ExpandedRowCount="([^"]*)")re");
  static const std::regex cell(R"re(<Cell([^>]*)>(?:<Data ss:Type="String">([^<]*)</Data>)?)re");
  static const std::regex formula(R"re(ss:Formula="([^"]*)")re");
  size_t at = workbook.find("<Worksheet ");
  while (at != std::string::npos) {
    size_t end = workbook.find("</Worksheet>", at);
    tSheet s;
    s.sText = workbook.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::smatch m;
    if (std::regex_search(s.sText, m, head)) {
      s.sName = XmlUnescape(m[1]);
      s.sRowCount = m[2];
    }
    const std::string dataRow = "<Row ss:StyleID=\"sText10\">", totalRow = "<Row ss:StyleID=\"sTextBold10\">";
    for (size_t r = s.sText.find("<Row"); r != std::string::npos; r = s.sText.find("<Row", r + 1)) {
      const std::string row = s.sText.substr(r, s.sText.find("</Row>", r) - r);
      std::vector<std::string> cells;
      for (auto it = std::sregex_iterator(row.begin(), row.end(), cell); it != std::sregex_iterator(); ++it) {
        const std::string attrs = (*it)[1];
        std::smatch f;
        cells.push_back(std::regex_search(attrs, f, formula) ? XmlUnescape(f[1]) : XmlUnescape((*it)[2]));
      }
      if (row.starts_with(dataRow))
        s.Rows.push_back(cells);
      else if (row.starts_with(totalRow) && row.find("ss:Index=\"3\"") != std::string::npos)
        s.Total = cells;
    }
    sheets.push_back(s);
    at = end == std::string::npos ? end : workbook.find("<Worksheet ", end);
  }
  return sheets;
}

// Runs a program with its arguments (no shell), standard output and error into files;
// returns its exit status, -1 when it did not start or end normally.
inline int RunProgram(std::vector<std::string> args, const std::string& outFile, const std::string& errFile) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// larkspanctl of this build.
inline std::string LarkspanCtl() { return TestSupport::BinaryDir() + "/app/larkspanctl"; }

class ReportFixture : public ::testing::Test {
 protected:
  TestSupport::TempFolder tmp;
  TestSupport::TestPlatform tp{EncodeDate(2017, 9, 18) + EncodeTime(10, 30, 0, 0), tmp.Path()};
  std::unique_ptr<Platform::RegistryStore>& machine = tp.machine;
  std::unique_ptr<Platform::RegistryStore>& user = tp.user;
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::ManualClock& clock = tp.clock;
  TestSupport::RecordingEventLog& events = tp.events;
  Platform::tPlatform& p = tp.p;
  std::string sOut;

  void SetUp() override {
    Settings::ResetGlobals();
    p.Regional = LarkspanLib::RegionalSettings::With("dd/mm/yyyy", '/');
    sOut = tmp / "reports/";
    LarkspanLib::ForceFolders(sOut, 0700);
    Settings::sOutputPath = sOut;
    SetSlot(3, "sw1", "gi5/34", EncodeDate(2017, 9, 18) + EncodeTime(10, 0, 0, 0));
  }
  void TearDown() override { Settings::ResetGlobals(); }

  static void SetSlot(int N, const std::string& device, const std::string& intf, TDateTime lastPolled) {
    Settings::Slots[N].sDevice = device;
    Settings::Slots[N].sInterface = intf;
    Settings::Slots[N].dtLastPolled = lastPolled;
  }

  void Put(const std::string& key, const std::string& name, const std::string& value) {
    Platform::TRegistry reg(*machine);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  void PutBinary(const std::string& key, const std::string& name) {
    Platform::TRegistry reg(*machine);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteBinaryData(name, "\x01\x02", 2);
  }
  void MakeKey(const std::string& key) {
    Platform::TRegistry reg(*machine);
    reg.CreateKey(key);
  }
  bool KeyExists(const std::string& key) {
    Platform::TRegistry reg(*machine);
    return reg.KeyExists(key);
  }
  // A configuration file for larkspanctl on this fixture's two store files.
  std::string WriteConfig() {
    const std::string file = tmp / "larkspan.toml";
    TestSupport::WriteFile(
        file, "[store]\nmachine = \"" + tmp / "machine.db" + "\"\nuser = \"" + tmp / "user.db" + "\"\n",
        0600);
    return file;
  }
  std::string UserValue(const std::string& key, const std::string& name) {
    Platform::TRegistry reg(*user);
    return reg.OpenKey(key, false) ? reg.ReadString(name) : "";
  }

  // One sample of slot N's day key: "-Time", "-InBytes", "-OutBytes" (a null pointer
  // leaves that value out).
  void Sample(int N, TDateTime day, int n, const char* time, const char* in, const char* out) {
    const std::string key = History::DayKey(N, day);
    MakeKey(key);
    if (time) Put(key, History::SampleName(n, History::kTime), time);
    if (in) Put(key, History::SampleName(n, History::kInBytes), in);
    if (out) Put(key, History::SampleName(n, History::kOutBytes), out);
  }
  // The daily totals of one day of slot N.
  void Totals(int N, TDateTime day, const std::string& in, const std::string& out) {
    const std::string key = History::YearKey(N, LarkspanLib::DecodeDateTime(day).iYear);
    const int d = LarkspanLib::DayOfTheYear(day);
    Put(key, History::DayName(d, History::kBytesIn), in);
    Put(key, History::DayName(d, History::kBytesOut), out);
  }
  // Totals for every day of a year up to and including `last` (in = day number, out = 2 x).
  void TotalsUpTo(int N, TDateTime last) {
    const int year = LarkspanLib::DecodeDateTime(last).iYear;
    Platform::RegistryUpdate batch(*machine);
    Platform::TRegistry reg(*machine);
    ASSERT_TRUE(reg.OpenKey(History::YearKey(N, year), true));
    for (int d = 1; d <= LarkspanLib::DayOfTheYear(last); ++d) {
      reg.WriteString(History::DayName(d, History::kBytesIn), std::to_string(d));
      reg.WriteString(History::DayName(d, History::kBytesOut), std::to_string(2 * d));
    }
    batch.Commit();
  }
};

}  // namespace ReportTest
