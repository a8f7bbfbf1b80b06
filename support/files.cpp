#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace LarkspanLib {

std::string FolderWithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string GetProgramFileFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

std::string DataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return FolderWithSlash(xdg) + "larkspan/";
  const char* home = std::getenv("HOME");
  return FolderWithSlash(home && *home ? home : "/tmp") + ".local/share/larkspan/";
}

bool ForceFolders(const std::string& folder, unsigned mode) {
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    path = folder.substr(0, pos);
    if (path.empty()) continue;
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFolderFor(const std::string& programFileFolder) {
  std::string folder = FolderWithSlash(programFileFolder);
  const size_t last = folder.rfind('/', folder.size() - 2);
  const bool inBin = folder.compare(last == std::string::npos ? 0 : last + 1, std::string::npos, "bin/") == 0;
  if (inBin || access(folder.c_str(), W_OK) != 0) return DataFolder();
  return folder;
}

bool WriteTextToFile(const std::string& text, const std::string& fileName, bool append) {
  if (!append) {
    struct stat st {};
    if (stat(fileName.c_str(), &st) == 0) unlink(fileName.c_str());  // a failed delete is not an error
  }
  if (text.empty()) return true;
  // "a": at the end of the file when it exists, a new empty file otherwise.
  FILE* file = std::fopen(fileName.c_str(), "ab");
  if (!file) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written) return false;
  return access(fileName.c_str(), F_OK) == 0;
}

}  // namespace LarkspanLib
