// Built programs as child processes with an environment of the test's choosing, for tests
// that run many of them side by side (from several threads) or kill them mid-way: the
// exit status, the signal that ended a program, how long it ran and its peak resident
// memory as the kernel counted it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace TestSupport {

// How a program ended.
struct tProgramEnd {
  int iExit = -1;       // the exit status; -1 when a signal ended it or it did not start
  int iSignal = 0;      // the signal that ended it, 0 when it exited
  double dSeconds = 0;  // from the start to the end
  long iMaxRssKiB = 0;  // peak resident memory
  std::string sOut;     // what it wrote on stdout
  std::string sErr;     // and on stderr
};

// A built program running with the environment of the test less its LARKSPAN_* variables
// (so that the caller's own configuration is never read), plus `env` ("NAME=value"); its
// stdin from `input`, its stdout and stderr into files named after `tag` in `folder`.
// With `measureMemory` it runs under measure_child, which tells its own peak memory (a
// signal then goes to measure_child, not to the program).
class ProgramRun {
 public:
  ProgramRun(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::string& folder, const std::string& tag,
             const std::string& input = "", bool measureMemory = false)
      : sOutFile(folder + tag + ".out"), sErrFile(folder + tag + ".err") {
    const std::string inFile = folder + tag + ".in";
    WriteFile(inFile, input, 0600);
    std::vector<std::string> all;
    if (measureMemory) {
      sMeasureFile = folder + tag + ".measured";
      all = {BinaryDir() + "/tests/e2e/measure_child", sMeasureFile};
    }
    all.push_back(program[0] == '/' ? program : BinaryDir() + "/" + program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("LARKSPAN_")) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, sOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, sErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    tStart = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramRun() {
    if (pid > 0 && !bWaited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Started() const { return pid > 0; }
  pid_t Pid() const { return pid; }
  void Signal(int sig) {
    if (pid > 0 && !bWaited) ::kill(pid, sig);
  }
  // True once the program has ended (it is then waited for); does not wait.
  bool Ended() {
    if (bWaited || pid <= 0) return true;
    return Reap(WNOHANG);
  }
  // Waits for the end; what it gave.
  tProgramEnd Wait() {
    if (!bWaited && pid > 0) Reap(0);
    end.sOut = ReadFile(sOutFile);
    end.sErr = ReadFile(sErrFile);
    if (!sMeasureFile.empty()) {
      end.iExit = end.iSignal = -1;
      end.iMaxRssKiB = 0;
      std::sscanf(ReadFile(sMeasureFile).c_str(), "exit %d signal %d maxrss %ld", &end.iExit, &end.iSignal,
                  &end.iMaxRssKiB);
    }
    return end;
  }

 private:
  bool Reap(int flags) {
    int status = 0;
    rusage usage{};
    pid_t r;
    do {
      r = ::wait4(pid, &status, flags, &usage);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    bWaited = true;
    end.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    end.iMaxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) end.iExit = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.iSignal = WTERMSIG(status);
    return true;
  }

  pid_t pid = -1;
  bool bWaited = false;
  std::string sOutFile, sErrFile;
  std::string sMeasureFile;  // measure_child's result
  std::chrono::steady_clock::time_point tStart;
  tProgramEnd end;
};

// Runs a program to its end (see ProgramRun).
inline tProgramEnd RunProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& folder,
                              const std::string& tag, const std::string& input = "",
                              bool measureMemory = false) {
  ProgramRun child(program, args, env, folder, tag, input, measureMemory);
  return child.Wait();
}

}  // namespace TestSupport
