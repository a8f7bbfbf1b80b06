// scripts/check-layers: the tree's includes go down the layers, and an include that goes up
// or sideways (or Qt below app/) fails the check with its file and line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testsupport.h"

namespace {

using TestSupport::Sh;

// The path is quoted as one shell word, so a caller can append arguments such as --root to the
// result.
std::string CheckLayers() { return Sh(TestSupport::SourceDir() + "/scripts/check-layers"); }

TEST(Layers, EveryIncludeOfTheTreeGoesDown) {
  TestSupport::TempFolder tmp;
  const TestSupport::tRun run = TestSupport::RunShell(CheckLayers(), tmp);
  // Both streams go into the failure message, so a failing run names the offending includes.
  EXPECT_EQ(run.iExit, 0) << run.sOut << run.sErr;
  EXPECT_EQ(run.sOut, "");
}

TEST(Layers, AnIncludeAgainstTheOrderFailsWithItsLine) {
  TestSupport::TempFolder tree;
  // Parents come before children, as mkdir creates one level only: "tests" must precede
  // "tests/device".
  for (const char* folder : {"support", "device", "history", "console", "tests", "tests/device"})
    ASSERT_EQ(mkdir((tree / folder).c_str(), 0700), 0) << folder;
  TestSupport::WriteFile(tree / "support/text.h", "#pragma once\n");
  TestSupport::WriteFile(tree / "console/cycle.h", "#pragma once\n");
  TestSupport::WriteFile(tree / "device/poll.h", "#pragma once\n#include \"support/text.h\"\n");
  TestSupport::WriteFile(tree / "device/poll.cpp",
                         "#include \"device/poll.h\"\n#include <vector>\n#include \"console/cycle.h\"\n");
  TestSupport::WriteFile(tree / "history/rollup.cpp",
                         "#include \"support/text.h\"\n#include \"device/poll.h\"\n");
  // An include from the file's own folder is accepted; only the Qt one is reported.
  TestSupport::WriteFile(tree / "console/cycle.cpp", "#include \"console/cycle.h\"\n#include <QString>\n");
  TestSupport::WriteFile(tree / "tests/device/poll_test.cpp", "#include \"device/poll.h\"\n");
  TestSupport::TempFolder tmp;
  const TestSupport::tRun run = TestSupport::RunShell(CheckLayers() + " --root " + Sh(tree.Path()), tmp);
  EXPECT_EQ(run.iExit, 1);
  // The whole output is compared, so an extra report for an allowed include, or another order of
  // files, fails too.
  EXPECT_EQ(run.sOut,
            "console/cycle.cpp:2: #include <QString>: Qt below app/\n"
            "device/poll.cpp:3: #include \"console/cycle.h\": goes up from device to console\n"
            "history/rollup.cpp:2: #include \"device/poll.h\": goes sideways from history to device\n");
  EXPECT_NE(run.sErr.find("3 include(s) against the layer order"), std::string::npos) << run.sErr;
}

}  // namespace
