#include "platform/console_window_services.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Platform {

void ConsoleWindowServices::OpenDocument(const std::string& fileName) {
  Opened.push_back(fileName);
  if (!bOpenDocuments) return;
  // The file name goes to xdg-open as one argument; no shell is involved.
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", fileName.c_str(), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    // Reaped at once; the viewer itself is xdg-open's child and goes on.
    int status = 0;
    waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace Platform
