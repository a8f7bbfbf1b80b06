#include "support/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/window_services.h"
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
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkstemps(buf.data(), static_cast<int>(extension.size()));
  if (fd < 0)
    throw EInOutError("Cannot create a temporary file in " + TempFolderPath() + ": " + std::strerror(errno));
  close(fd);
  return std::string(buf.data());
}

std::string OpenTextInTempFile(Platform::WindowServices& window, const std::string& text) {
  std::string fileName = MakeTempFileName(".txt");
  int fd = open(fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw EInOutError("Cannot open " + fileName + ": " + std::strerror(errno));
  // The text and its line end are written apart, so that a large capture is not copied.
  for (std::string_view content : {std::string_view(text), std::string_view("\r\n")}) {
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        close(fd);
        throw EInOutError("Cannot write " + fileName + ": " + std::strerror(err));
      }
      done += static_cast<size_t>(n);
    }
  }
  if (close(fd) != 0) throw EInOutError("Cannot write " + fileName + ": " + std::strerror(errno));
  window.OpenDocument(fileName);
  return fileName;
}

}  // namespace LarkspanLib
