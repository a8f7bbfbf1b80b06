// Every built program answers --version with its name and the build's version, without a
// display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "larkspan_version.h"
#include "testsupport.h"

namespace {

TEST(Programs, VersionPrintsNameAndTheBuildsVersion) {
  struct tProgram {
    const char* sName;
    const char* sPath;  // below the build tree
  };
  std::vector<tProgram> programs = {
      {"larkspanctl", "app/larkspanctl"},
      {"larkspan-srvc", "service/larkspan-srvc"},
      {"larkspan-simdevice", "simdevice/larkspan-simdevice"},
  };
#ifdef LARKSPAN_TEST_WINDOW
  // Present only in builds that define LARKSPAN_TEST_WINDOW, so elsewhere the loop covers the
  // other three programs.
  programs.push_back({"larkspan", "app/larkspan"});
#endif
  TestSupport::TempFolder tmp;
  for (const tProgram& program : programs) {
    SCOPED_TRACE(program.sName);
    // The display variables are removed from the child's environment, so a program that needs a
    // display before it answers --version fails here even on a desktop.
    const TestSupport::tRun run = TestSupport::RunShell(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
            TestSupport::Sh(TestSupport::BinaryDir() + "/" + program.sPath) + " --version",
        tmp);
    EXPECT_EQ(run.iExit, 0);
    // An exact match: one line, name, single space, version, newline; any extra output fails.
    EXPECT_EQ(run.sOut, std::string(program.sName) + " " + LARKSPAN_VERSION_TEXT + "\n");
    EXPECT_EQ(run.sErr, "");
  }
}

}  // namespace
