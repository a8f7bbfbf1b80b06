#include "testsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/errors.h"

extern char** environ;

namespace TestSupport {

bool FakeWindowServices::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
  InputPrompts.push_back(caption + "|" + prompt + "|" + value);
  if (!bInputAccepted) return false;
  if (!sInputAnswer.empty()) value = sInputAnswer;
  return true;
}

void FakeWindowServices::ShowError(const std::exception& error) {
  Errors.push_back(error.what());
  ErrorClasses.push_back(LarkspanLib::ErrorClassName(error));
}

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/larkspan-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  sPath = pattern + "/";
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Make read-only folders and files of a test removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(sPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    chmod(it->path().c_str(), 0700);
  chmod(sPath.c_str(), 0700);
  std::filesystem::remove_all(sPath, ec);
}

TestPlatform::TestPlatform(LarkspanLib::TDateTime now, const std::string& storeFolder) : clock(now) {
  std::string folder = storeFolder;
  if (folder.empty()) {
    ownFolder = std::make_unique<TempFolder>();
    folder = ownFolder->Path();
  }
  if (folder.back() != '/') folder += '/';
  machine = Platform::RegistryStore::Open(folder + "machine.db");
  user = Platform::RegistryStore::Open(folder + "user.db");
  p.Window = &window;
  p.clock = &clock;
  p.Machine = machine.get();
  p.User = user.get();
  p.Events = &events;
  p.Cancel = &cancel;
  p.Ssh.sKnownHostsFile = folder + "known_hosts";  // never the user's own
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : sName(name) {
  const char* old = std::getenv(name);
  bHad = old != nullptr;
  if (old) sOld = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (bHad)
    setenv(sName.c_str(), sOld.c_str(), 1);
  else
    unsetenv(sName.c_str());
}

std::string SourceDir() {
  const char* env = std::getenv("LARKSPAN_SOURCE_DIR");
  return env && *env ? env : LARKSPAN_TEST_SOURCE_DIR;
}

std::string BinaryDir() {
  const char* env = std::getenv("LARKSPAN_BINARY_DIR");
  return env && *env ? env : LARKSPAN_TEST_BINARY_DIR;
}

std::string ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& fileName, const std::string& text, unsigned mode) {
  {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(fileName.c_str(), mode);
}

bool WaitUntil(const std::function<bool()>& done, int ms, int pauseMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

std::string Sh(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

tRun RunShell(const std::string& command, const TempFolder& folder, const std::string& input,
              bool mergeStderr) {
  WriteFile(folder / "stdin", input, 0600);
  const std::string cmd =
      command + " <" + Sh(folder / "stdin") + (mergeStderr ? " 2>&1" : " 2>" + Sh(folder / "stderr"));
  tRun run;
  FILE* out = popen(cmd.c_str(), "r");
  if (!out) return run;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) run.sOut.append(buf, n);
  const int status = pclose(out);
  run.iExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!mergeStderr) run.sErr = ReadFile(folder / "stderr");
  return run;
}

void MakeSshKey(const std::string& file, const std::string& passphrase) {
  TempFolder folder;
  const tRun run = RunShell(
      "ssh-keygen -q -t ed25519 -C larkspan-test -N " + Sh(passphrase) + " -f " + Sh(file), folder, "", true);
  if (run.iExit != 0) throw std::runtime_error("ssh-keygen failed: " + run.sOut);
}

std::string SshFingerprint(const std::string& keyFile) {
  TempFolder folder;
  const tRun run = RunShell("ssh-keygen -l -E sha256 -f " + Sh(keyFile), folder);
  const size_t at = run.sOut.find("SHA256:");
  if (run.iExit != 0 || at == std::string::npos)
    throw std::runtime_error("ssh-keygen -l failed: " + run.sErr);
  return run.sOut.substr(at, run.sOut.find(' ', at) - at);
}

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& outFile) {
  std::vector<std::string> all = {!program.empty() && program[0] == '/' ? program
                                                                        : BinaryDir() + "/" + program};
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

ChildProgram::~ChildProgram() {
  if (pid > 0 && !status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void ChildProgram::Signal(int sig) { kill(pid, sig); }

bool ChildProgram::Ended() {
  if (status) return true;
  int st = 0;
  if (waitpid(pid, &st, WNOHANG) == pid) status = st;
  return status.has_value();
}

int ChildProgram::ExitCode() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

}  // namespace TestSupport
