// Helpers for every test: a fake of the window services that records and answers, a
// temporary folder that is removed at the end, and a complete platform bundle.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "recording_event_log.h"

namespace TestSupport {

// Records every call; answers confirmations and input boxes from its fields.
class FakeWindowServices : public Platform::WindowServices {
 public:
  std::vector<std::string> Messages;       // ShowMessage texts
  std::vector<std::string> Confirmations;  // ConfirmYesNo texts
  std::vector<std::string> Errors;         // ShowError messages
  std::vector<std::string> ErrorClasses;   // ShowError class names
  std::vector<std::string> Opened;         // OpenDocument file names
  std::vector<std::string> Cursor;         // "busy" / "arrow", in order
  std::vector<std::string> InputPrompts;   // caption + "|" + prompt + "|" + default
  int iProcessMessages = 0;

  bool bConfirmAnswer = true;
  bool bInputAccepted = true;
  std::string sInputAnswer;                 // used when bInputAccepted; empty keeps the default
  std::function<void()> OnProcessMessages;  // runs inside ProcessMessages (re-entry tests)

  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  bool ConfirmYesNo(const std::string& text) override {
    Confirmations.push_back(text);
    return bConfirmAnswer;
  }
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;
  void SetBusyCursor() override { Cursor.push_back("busy"); }
  void SetArrowCursor() override { Cursor.push_back("arrow"); }
  void ProcessMessages() override {
    ++iProcessMessages;
    if (OnProcessMessages) OnProcessMessages();
  }
  void ShowError(const std::exception& error) override;
  void OpenDocument(const std::string& fileName) override { Opened.push_back(fileName); }
};

// A new empty folder under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder, ending in "/".
  const std::string& Path() const { return sPath; }
  std::string operator/(const std::string& name) const { return sPath + name; }

 private:
  std::string sPath;
};

// A complete platform bundle for a test, as platform.h asks of every bundle: the fake
// window services, a manual clock at `now`, both hives as store files ("machine.db" and
// "user.db") in `storeFolder` (a folder of its own when empty), an event log that records, a
// stop that nothing sets, the default bounds and regional settings, and SSH host keys in
// "known_hosts" of that folder (strict, no identity file). A test changes what it
// needs in `p` (the clock's time, a bound, the regional settings, a store of its own).
class TestPlatform {
 public:
  explicit TestPlatform(LarkspanLib::TDateTime now = 0, const std::string& storeFolder = "");
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  std::unique_ptr<TempFolder> ownFolder;  // the stores' folder when none was given
  FakeWindowServices window;
  Platform::ManualClock clock;
  std::unique_ptr<Platform::RegistryStore> machine;
  std::unique_ptr<Platform::RegistryStore> user;
  RecordingEventLog events;
  Platform::LinkCancel cancel;
  Platform::tPlatform p;
};

// Sets an environment variable for the life of the object, then puts back what was there
// (or unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string sName, sOld;
  bool bHad = false;
};

// The source tree and the build tree (from the environment CTest sets, else guessed).
std::string SourceDir();
std::string BinaryDir();

// Whole content of a file ("" when it cannot be read) and writing one.
std::string ReadFile(const std::string& fileName);
void WriteFile(const std::string& fileName, const std::string& text, unsigned mode = 0644);

// Polls `done` (every few milliseconds) until it holds or ms have passed; false then. For
// what another thread or process does; the caller asserts the result.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000, int pauseMs = 2);

// A text single-quoted for the shell: one word, whatever it holds.
std::string Sh(const std::string& text);

// What a program run through the shell gave.
struct tRun {
  int iExit = -1;    // -1 when it could not be run or did not exit
  std::string sOut;  // stdout, and stderr too when merged
  std::string sErr;  // stderr when not merged
};

// Runs `command` (shell words) with `input` on stdin and its output captured; the input and
// stderr pass through files in `folder`. With mergeStderr stderr goes into sOut.
tRun RunShell(const std::string& command, const TempFolder& folder, const std::string& input = "",
              bool mergeStderr = false);

// An Ed25519 key pair made by ssh-keygen: `file`, the private key (mode 600; encrypted with
// `passphrase` when it is not empty), and `file` + ".pub". Raises std::runtime_error when
// ssh-keygen fails.
void MakeSshKey(const std::string& file, const std::string& passphrase = "");
// "SHA256:..." as ssh-keygen -l shows the fingerprint of a key file (private or public).
std::string SshFingerprint(const std::string& keyFile);

// A built program running as a child process with the environment of the test, its stdout
// and stderr in `outFile`; killed if a test leaves it running.
class ChildProgram {
 public:
  // `program` below the build tree (e.g. "service/larkspan-srvc"), or a program by its
  // absolute path (e.g. "/usr/bin/prometheus"), then its arguments.
  ChildProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outFile);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Started() const { return pid > 0; }
  void Signal(int sig);
  pid_t Pid() const { return pid; }
  // True once the child has ended (its wait status then kept); does not wait.
  bool Ended();
  // The exit status, -1 while it runs or when a signal ended it.
  int ExitCode() const;

 private:
  pid_t pid = -1;
  std::optional<int> status;
};

}  // namespace TestSupport
