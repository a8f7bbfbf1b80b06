// LibreOffice (headless) as the oracle of the workbooks the report writes: one soffice run
// converts workbooks to CSV, one file per sheet, with the formulas computed.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace TestSupport {

using tCsv = std::vector<std::vector<std::string>>;

inline tCsv ParseCsv(const std::string& text) {
  tCsv rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Runs soffice on the files, one CSV per sheet into outDir ("<workbook>-<sheet>.csv"), with
// a profile folder of its own; its exit status says little (0 even for a broken file).
inline void ConvertToCsv(const std::vector<std::string>& files, const std::string& outDir,
                         const std::string& profile) {
  std::vector<std::string> args = {
      "soffice",      "-env:UserInstallation=file://" + profile,
      "--headless",   "--norestore",
      "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
      "--outdir",     outDir};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "soffice", nullptr, nullptr, argv.data(), environ), 0) << "soffice not found";
  int status = 0;
  waitpid(pid, &status, 0);
}

// The data rows (from row 4 on) and the total row of a converted sheet.
struct tConverted {
  tCsv Data;
  std::vector<std::string> Total;
  std::string sTitle;
};

inline tConverted ReadConverted(const std::string& csvFile, bool hasTotal) {
  tConverted c;
  tCsv rows = ParseCsv(TestSupport::ReadFile(csvFile));
  if (rows.size() < 3) {
    ADD_FAILURE() << "not opened: " << csvFile;
    return c;
  }
  c.sTitle = rows[0][0];
  EXPECT_EQ(rows[2], (std::vector<std::string>{"#", rows[2][1], "In Bytes", "Out Bytes"})) << csvFile;
  c.Data.assign(rows.begin() + 3, rows.end());
  if (hasTotal && !c.Data.empty()) {
    c.Total = c.Data.back();
    c.Data.pop_back();
  }
  return c;
}

}  // namespace TestSupport
