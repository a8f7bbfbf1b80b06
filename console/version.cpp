#include "console/version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "larkspan_version.h"
namespace Console {

namespace {

// The version information of a file, when it has one that can be read.
std::optional<tFileVersion> ReadVersionInfo(const std::string& fileName) {
  std::string own;
  {
    // The running program, by the path the system gives for it.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) own.assign(buf, static_cast<size_t>(n));
  }
  bool isOwn = fileName.empty();
  if (!isOwn) {
    struct stat st {};
    struct stat ownSt {};
    if (stat(fileName.c_str(), &st) != 0) return std::nullopt;  // no such file
    isOwn = !own.empty() && stat(own.c_str(), &ownSt) == 0 && st.st_dev == ownSt.st_dev &&
            st.st_ino == ownSt.st_ino;
  }
  if (!isOwn) return std::nullopt;  // no version resource on this platform
  tFileVersion v;
  v.iMajor = LARKSPAN_VERSION_MAJOR;
  v.iMinor = LARKSPAN_VERSION_MINOR;
  v.iRelease = LARKSPAN_VERSION_PATCH;
  v.iBuild = LARKSPAN_VERSION_TWEAK;
  v.sVersion = std::to_string(v.iMajor) + "." + std::to_string(v.iMinor) + "." + std::to_string(v.iRelease) +
               "." + std::to_string(v.iBuild);
  return v;
}

}  // namespace

void GetFileVersion(const std::string& fileName, tFileVersion& version) {
  version = tFileVersion{};
  version.sVersion = "0.0.0.0";
  if (auto v = ReadVersionInfo(fileName)) version = *v;
}

std::string GetVersionText(const std::string& fileName) {
  auto v = ReadVersionInfo(fileName);
  return v ? v->sVersion : std::string();
}

}  // namespace Console
