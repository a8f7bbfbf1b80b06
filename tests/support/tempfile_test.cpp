#include "support/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/errors.h"
#include "testsupport.h"

using namespace LarkspanLib;

TEST(TempFile, NewPrivateFileOnEveryCallWithTheExtension) {
  TestSupport::TempFolder dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  std::string a = MakeTempFileName(".txt"), b = MakeTempFileName(".txt");
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    EXPECT_EQ(name.rfind(dir.Path(), 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".txt") << name;
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  unsetenv("TMPDIR");
}

TEST(TempFile, OpenTextInTempFileWritesTextAndOneLineEndThenOpens) {
  TestSupport::TempFolder dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  TestSupport::FakeWindowServices window;
  std::string name = OpenTextInTempFile(window, "line1\r\nline2");
  EXPECT_EQ(TestSupport::ReadFile(name), "line1\r\nline2\r\n");
  ASSERT_EQ(window.Opened.size(), 1u);
  EXPECT_EQ(window.Opened[0], name);

  setenv("TMPDIR", (dir / "missing").c_str(), 1);
  EXPECT_THROW(OpenTextInTempFile(window, "x"), EInOutError);
  EXPECT_EQ(window.Opened.size(), 1u);
  unsetenv("TMPDIR");
}
