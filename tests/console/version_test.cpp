/*
 * Checks that version numbers are read from a program file, using the running test program as the
 * file that has them and two files that give none.
 */
#include "console/version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "larkspan_version.h"
#include "testsupport.h"

using namespace Console;

TEST(Version, TheProgramsOwnFileHasTheBuildsVersion) {
  char own[4096];
  // readlink adds no terminating zero, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", own, sizeof own - 1);
  ASSERT_GT(n, 0);
  own[n] = 0;
  // An empty name must give the same version as the running program's own path.
  for (std::string name : {std::string(), std::string(own)}) {
    SCOPED_TRACE("file '" + name + "'");
    tFileVersion v;
    GetFileVersion(name, v);
    EXPECT_EQ(v.iMajor, LARKSPAN_VERSION_MAJOR);
    EXPECT_EQ(v.iMinor, LARKSPAN_VERSION_MINOR);
    EXPECT_EQ(v.iRelease, LARKSPAN_VERSION_PATCH);
    EXPECT_EQ(v.iBuild, LARKSPAN_VERSION_TWEAK);
    EXPECT_EQ(v.sVersion, LARKSPAN_VERSION_TEXT);
    EXPECT_EQ(GetVersionText(name), LARKSPAN_VERSION_TEXT);
  }
}

TEST(Version, AFileWithoutVersionOrMissingGivesZerosAndAnEmptyText) {
  TestSupport::TempFolder dir;
  TestSupport::WriteFile(dir / "plain.bin", "no version here");
  for (std::string name : {dir / "plain.bin", dir / "missing.exe"}) {
    SCOPED_TRACE(name);
    // Filled beforehand to show that a failed read overwrites old figures.
    tFileVersion v{1, 2, 3, 4, "old"};
    GetFileVersion(name, v);
    EXPECT_EQ(v.iMajor + v.iMinor + v.iRelease + v.iBuild, 0);
    EXPECT_EQ(v.sVersion, "0.0.0.0");
    EXPECT_EQ(GetVersionText(name), "");
  }
}
