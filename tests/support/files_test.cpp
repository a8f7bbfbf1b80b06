#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/errors.h"
#include "testsupport.h"

using namespace LarkspanLib;

namespace {

constexpr uid_t kNobody = 65534;

// `body`'s result as a user without rights of its own: root may write into any folder, so
// a test run as root asks in a child process that runs as nobody.
std::string AsUnprivilegedUser(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int out[2];
  if (pipe(out) != 0) return "(no pipe)";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const std::string result = body();
    _exit(write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size()) ? 0 : 3);
  }
  close(out[1]);
  std::string result;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "(child failed)";
}

}  // namespace

TEST(Files, TheProgramFolderIsTheProgramFilesFolderOnlyOutsideBinAndWhereTheUserMayWrite) {
  TestSupport::TempFolder top;
  ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);  // nobody may look inside
  TestSupport::ScopedEnv xdg("XDG_DATA_HOME", top / "data");
  const std::string data = top / "data/larkspan/";
  const struct {
    const char* sCase;
    const char* sFolder;  // below top, created
    mode_t iMode;
    bool bOwnFolder;  // the program's folder is the program file's folder (else the data folder)
  } rows[] = {
      {"a build tree", "build/app", 0755, true},
      {"a portable copy", "larkspan-1.0", 0755, true},
      {"a name that only ends in bin", "robin", 0755, true},
      {"installed in ~/.local/bin", "home/.local/bin", 0755, false},
      {"installed in a prefix's bin", "opt/larkspan/bin", 0755, false},
      {"a folder the user cannot write", "readonly", 0555, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sCase);
    const std::string folder = top / row.sFolder + "/";
    ASSERT_TRUE(ForceFolders(folder, 0755));
    if (geteuid() == 0) {
      ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);  // the user's own folder
    }
    ASSERT_EQ(chmod(folder.c_str(), row.iMode), 0);
    EXPECT_EQ(AsUnprivilegedUser([&] { return ProgramFolderFor(folder); }), row.bOwnFolder ? folder : data);
  }
  EXPECT_NE(access(data.c_str(), F_OK), 0);  // asking creates nothing
}

TEST(Files, DataFolderFollowsXdg) {
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(DataFolder(), "/x/data/larkspan/");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as XDG says
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(DataFolder(), "/home/op/.local/share/larkspan/");
  unsetenv("XDG_DATA_HOME");
  setenv("XDG_STATE_HOME", "/x/state", 1);
  EXPECT_EQ(StateFolder(), "/x/state/larkspan/");
  setenv("XDG_STATE_HOME", "relative", 1);
  EXPECT_EQ(StateFolder(), "/home/op/.local/state/larkspan/");
  unsetenv("XDG_STATE_HOME");
}

TEST(Files, WriteTextToFileReplacesAppendsAndCreates) {
  struct Row {
    const char* sCase;
    const char* sBefore;  // nullptr: no file
    const char* sText;
    bool bAppend;
    const char* sAfter;  // nullptr: no file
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

// The one file writer: a replaced file is whole or as it was, never a part, for a reader
// that opened it before and for a writer that stops half way.
TEST(Files, AReplacedFileIsWholeOrAsItWas) {
  TestSupport::TempFolder dir;
  const std::string name = dir / "sw1(gi5-34)-2017-09-18.xls";
  TestSupport::WriteFile(name, "old", 0640);
  FILE* reader = std::fopen(name.c_str(), "rb");  // a viewer that has the old file open
  ASSERT_NE(reader, nullptr);
  {
    FileWriter file(name, tWriteMode::wmReplace);
    file.Write("new ");
    EXPECT_EQ(TestSupport::ReadFile(name), "old") << "nothing of the new text shows before Commit";
    file.Write(std::string("text\0\r\n", 7));
    file.Commit();
  }
  EXPECT_EQ(TestSupport::ReadFile(name), std::string("new text\0\r\n", 11));
  char seen[8] = {};
  EXPECT_EQ(std::fread(seen, 1, sizeof seen, reader), 3u);
  EXPECT_EQ(std::string(seen), "old") << "the reader keeps the old file";
  std::fclose(reader);
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's permissions";

  {
    FileWriter file(name, tWriteMode::wmReplace);
    file.Write("half");
  }  // no Commit: as when an error ends the writing
  EXPECT_EQ(TestSupport::ReadFile(name), std::string("new text\0\r\n", 11));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u) << "no file of the writer's own is left";

  FileWriter fresh(dir / "new.reg", tWriteMode::wmReplace, 0600);
  fresh.Write("x");
  fresh.Commit();
  ASSERT_EQ(stat((dir / "new.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file's permissions";
}

TEST(Files, TheWriterNamesTheFileItCannotWriteAndLeavesADeviceADevice) {
  TestSupport::TempFolder dir;
  struct Row {
    const char* sCase;
    std::string sFile;
    tWriteMode Mode;
    const char* sMessage;
  } rows[] = {
      {"no such folder, replace", dir / "missing/x.xls", tWriteMode::wmReplace, "Cannot create "},
      {"no such folder, append", dir / "missing/x.csv", tWriteMode::wmAppend, "Cannot create "},
      {"a folder in the file's place", dir.Path().substr(0, dir.Path().size() - 1), tWriteMode::wmAppend,
       "Cannot create "},
  };
  for (const Row& row : rows) {
    try {
      FileWriter file(row.sFile, row.Mode);
      ADD_FAILURE() << row.sCase << ": no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(row.sMessage + row.sFile + ": ", 0), 0u)
          << row.sCase << ": " << e.what();
    }
  }
  // A name that stands for a device is written where it points, never replaced.
  FileWriter null("/dev/null", tWriteMode::wmReplace);
  null.Write("discarded");
  null.Commit();
  struct stat st {};
  ASSERT_EQ(lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}
