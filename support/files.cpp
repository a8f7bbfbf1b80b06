/*
 * Works out the program's folders from the running program file and the environment, creates
 * folders and writes files. A replacing FileWriter fills a new file beside the target and renames
 * it over the target in Commit; the other cases write straight to the named file. The open
 * descriptor and the new file's name carry the state between calls, and the destructor cleans up
 * what they still name, so Write and Sync must come before Commit.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/errors.h"

namespace LarkspanLib {

std::string FolderWithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string GetProgramFileFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  // readlink adds no terminating NUL, so the text is built from the returned length; /usr/bin/x is
  // then cut after its last slash to /usr/bin/.
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

std::string DataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A value that is not an absolute path counts as unset, and HOME decides instead.
  if (xdg && *xdg == '/') return FolderWithSlash(xdg) + "larkspan/";
  const char* home = std::getenv("HOME");
  return FolderWithSlash(home && *home ? home : "/tmp") + ".local/share/larkspan/";
}

std::string StateFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg == '/') return FolderWithSlash(xdg) + "larkspan/";
  const char* home = std::getenv("HOME");
  return FolderWithSlash(home && *home ? home : "/tmp") + ".local/state/larkspan/";
}

bool ForceFolders(const std::string& folder, unsigned mode) {
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search from 1 skips a leading slash: /a/b/ tries /a, /a/b and /a/b/, parents first.
    pos = folder.find('/', pos + 1);
    path = folder.substr(0, pos);
    if (path.empty()) continue;
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  // mkdir gives EEXIST for a plain file of that name too, so this check decides whether a folder
  // is really there.
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFolderFor(const std::string& programFileFolder) {
  std::string folder = FolderWithSlash(programFileFolder);
  // Starting at size() - 2 steps over the closing slash: /usr/bin/ finds the slash at 4 and
  // compares "bin/".
  const size_t last = folder.rfind('/', folder.size() - 2);
  const bool inBin = folder.compare(last == std::string::npos ? 0 : last + 1, std::string::npos, "bin/") == 0;
  if (inBin || access(folder.c_str(), W_OK) != 0) return DataFolder();
  return folder;
}

FileWriter::FileWriter(const std::string& fileName, tWriteMode mode, unsigned permissions)
    : sFileName(fileName) {
  if (mode == tWriteMode::wmAppend) {
    iFd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, permissions);
    if (iFd < 0) Fail("create", errno);
    return;
  }
  struct stat st {};
  // lstat looks at a link itself; with stat, a link to a plain file would pass as one and the
  // rename would replace the link.
  const bool bExists = ::lstat(fileName.c_str(), &st) == 0;
  if (bExists && !S_ISREG(st.st_mode)) {
    // A device, a pipe or a link: written where the name points, as it stands.
    iFd = ::open(fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (iFd < 0) Fail("open", errno);
    return;
  }
  // A rename needs write permission on the folder only, so without this test a read-only file
  // would be replaced.
  if (bExists && ::access(fileName.c_str(), W_OK) != 0) Fail("write", errno);
  // A name of its own beside the file: the process and a count make it unique among the
  // writers of this machine, O_EXCL among everything else.
  static std::atomic<unsigned> count{0};
  for (int tries = 0; iFd < 0; ++tries) {
    sNewName = fileName + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    iFd = ::open(sNewName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bExists ? 0600 : permissions);
    if (iFd < 0 && (errno != EEXIST || tries == 100)) {
      sNewName.clear();
      Fail("create", errno);
    }
  }
  if (bExists && ::fchmod(iFd, st.st_mode & 07777) != 0) Fail("create", errno);
}

FileWriter::~FileWriter() {
  if (iFd >= 0) ::close(iFd);
  if (!sNewName.empty()) ::unlink(sNewName.c_str());
}

void FileWriter::Fail(const char* what, int error) {
  throw EInOutError(std::string("Cannot ") + what + " " + sFileName + ": " + std::strerror(error));
}

void FileWriter::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(iFd, bytes.data() + done, bytes.size() - done);
    // An interrupted call has written nothing and is repeated; a short write advances done, and
    // the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("write", n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
}

void FileWriter::Sync() {
  if (::fsync(iFd) != 0) Fail("write", errno);
}

void FileWriter::Commit() {
  const int rc = ::close(iFd);
  // Cleared before the result is checked, so that the destructor does not close the same number
  // again when Fail throws.
  iFd = -1;
  if (rc != 0) Fail("write", errno);
  if (sNewName.empty()) return;
  if (::rename(sNewName.c_str(), sFileName.c_str()) != 0) Fail("write", errno);
  sNewName.clear();
}

bool WriteTextToFile(const std::string& text, const std::string& fileName, bool append) {
  if (!append) {
    struct stat st {};
    if (stat(fileName.c_str(), &st) == 0) unlink(fileName.c_str());  // a failed delete is not an error
  }
  if (text.empty()) return true;
  try {
    FileWriter file(fileName, tWriteMode::wmAppend);
    file.Write(text);
    file.Commit();
  } catch (const EInOutError&) {
    return false;  // the file stays as the failed step left it
  }
  return access(fileName.c_str(), F_OK) == 0;
}

}  // namespace LarkspanLib
