#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(Files, WriteTextToFileReplacesAppendsAndCreates) {
  struct Row {
    const char* sCase;
    const char* sBefore;  // nullptr: no file
    const char* sText;
    bool bAppend;
    const char* sAfter;   // nullptr: no file
  } rows[] = {
      {"replace an existing file", "old\r\n", "new\r\n", false, "new\r\n"},
      {"append to an existing file", "old\r\n", "new\r\n", true, "old\r\nnew\r\n"},
      {"append creates a missing file", nullptr, "new", true, "new"},
      {"replace creates a missing file", nullptr, "new", false, "new"},
      {"empty text with replace only deletes", "old", "", false, nullptr},
      {"empty text with append leaves the file", "old", "", true, "old"},
      {"empty text on a missing file creates none", nullptr, "", true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sCase);
    TestSupport::TempFolder dir;
    std::string name = dir / "Larkspan_20170918.csv";
    if (row.sBefore) TestSupport::WriteFile(name, row.sBefore);
    EXPECT_TRUE(WriteTextToFile(row.sText, name, row.bAppend));
    if (row.sAfter) {
      EXPECT_EQ(TestSupport::ReadFile(name), row.sAfter);
    } else {
      EXPECT_NE(access(name.c_str(), F_OK), 0);
    }
  }
  // Bytes go out unchanged, NUL and line ends included.
  TestSupport::TempFolder dir;
  std::string bytes("a\0\xff\n", 4);
  EXPECT_TRUE(WriteTextToFile(bytes, dir / "b.txt", false));
  EXPECT_EQ(TestSupport::ReadFile(dir / "b.txt"), bytes);
}

TEST(Files, WriteTextToFileSwallowsEveryErrorAndSaysFalse) {
  TestSupport::TempFolder dir;
  // A folder in the file's place: the delete fails, and so does the open.
  ASSERT_EQ(mkdir((dir / "taken.csv").c_str(), 0700), 0);
  EXPECT_FALSE(WriteTextToFile("row\r\n", dir / "taken.csv", false));
  EXPECT_FALSE(WriteTextToFile("row\r\n", dir / "taken.csv", true));
  // A folder that does not exist.
  EXPECT_FALSE(WriteTextToFile("row\r\n", dir / "missing/x.csv", true));
  EXPECT_TRUE(WriteTextToFile("", dir / "missing/x.csv", false));
  // A current directory that was removed cannot take a file (for root too).
  ASSERT_EQ(mkdir((dir / "gone").c_str(), 0700), 0);
  ASSERT_EQ(chdir((dir / "gone").c_str()), 0);
  ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
  EXPECT_FALSE(WriteTextToFile("row\r\n", "Larkspan_20170918.csv", true));
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
}
