/*
 * Checks that MakeTempFileName makes a new file on each call, in the folder TMPDIR names and with
 * the given extension.
 */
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
    // The file must already exist when the name is returned, open to its owner alone.
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  unsetenv("TMPDIR");
}
