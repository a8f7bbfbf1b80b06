// The program's folder: the configured one or the program file's, and the current directory.
#include "settings/slots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "testsupport.h"

using namespace Settings;

TEST(ProgramFolder, AppPathIsTheWritableProgramFolderOrTheOverride) {
  SetAppFolder("");
  std::string own = LarkspanLib::GetProgramFileFolder();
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

TEST(ProgramFolder, ASetFolderIsAbsoluteAndCreatedAndAnEmptyOneGoesBackToTheRules) {
  TestSupport::TempFolder top;
  ASSERT_EQ(chdir(top.Path().c_str()), 0);
  SetAppFolder("out/csv");  // relative: from the current directory now
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(GetAppPath(), top / "out/csv/");
  struct stat st {};
  ASSERT_EQ(stat((top / "out/csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ChangeToAppFolder(), top / "out/csv/");
  EXPECT_EQ(ChangeToAppFolder(), top / "out/csv/");  // again, as "Read" does: the same folder
  SetAppFolder("");
  EXPECT_EQ(GetAppPath(), LarkspanLib::ProgramFolderFor(LarkspanLib::GetProgramFileFolder()));
  ASSERT_EQ(chdir("/"), 0);
}

TEST(ProgramFolder, TheResetForgetsASetFolder) {
  TestSupport::TempFolder dir;
  SetAppFolder(dir.Path());
  ASSERT_EQ(GetAppPath(), dir.Path());
  ResetGlobals();
  EXPECT_EQ(sAppFolder, "");
  EXPECT_EQ(GetAppPath(), LarkspanLib::ProgramFolderFor(LarkspanLib::GetProgramFileFolder()));
}
