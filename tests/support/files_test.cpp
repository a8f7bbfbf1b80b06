#include "support/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testsupport.h"

using namespace LarkspanLib;

TEST(Files, AppPathIsTheWritableProgramFolderOrTheOverride) {
  SetAppFolder("");
  std::string own = GetProgramFileFolder();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back(), '/');
  EXPECT_EQ(GetAppPath(), own);  // the build tree is writable

  TestSupport::TempFolder dir;
  SetAppFolder(dir.Path().substr(0, dir.Path().size() - 1));  // without the final "/"
  EXPECT_EQ(GetAppPath(), dir.Path());
  EXPECT_EQ(ChangeToAppFolder(), dir.Path());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd) + "/", dir.Path());
  SetAppFolder("");
}

TEST(Files, DataFolderFollowsXdg) {
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(DataFolder(), "/x/data/larkspan/");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as XDG says
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(DataFolder(), "/home/op/.local/share/larkspan/");
  unsetenv("XDG_DATA_HOME");
}
