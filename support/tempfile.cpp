/*
 * Creates uniquely named empty files in the temporary folder and returns their names; removing
 * them is left to the caller.
 */
#include "support/tempfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/errors.h"

namespace LarkspanLib {

std::string TempFolderPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string MakeTempFileName(const std::string& extension) {
  std::string pattern = TempFolderPath() + "larkspan-XXXXXX" + extension;
  // mkstemps overwrites the six X in place, so it needs a writable, NUL-terminated copy; the
  // extension's length tells it where they end.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkstemps(buf.data(), static_cast<int>(extension.size()));
  if (fd < 0)
    throw EInOutError("Cannot create a temporary file in " + TempFolderPath() + ": " + std::strerror(errno));
  close(fd);
  return std::string(buf.data());
}

}  // namespace LarkspanLib
