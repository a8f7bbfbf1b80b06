// A program run as a child process by a test, its output in a file; killed if the test
// leaves it running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace SamplerTest {

class Child {
 public:
  // The built larkspan-srvc with these arguments.
  Child(const std::vector<std::string>& args, const std::string& outFile)
      : Child(TestSupport::BinaryDir() + "/service/larkspan-srvc", args, outFile) {}
  // Any program, by its path; stdout and stderr both go into outFile.
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& outFile) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid > 0 && !status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return pid > 0; }
  void Signal(int sig) { kill(pid, sig); }
  pid_t Pid() const { return pid; }
  // True once the child has ended (its wait status then in `status`); does not wait.
  bool Ended() {
    if (status) return true;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) status = st;
    return status.has_value();
  }
  int ExitCode() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

 private:
  pid_t pid = -1;
  std::optional<int> status;
};

}  // namespace SamplerTest
