// The README's command examples, as written: every shell block that the README marks as
// runnable is taken from the README as it stands and run, block after block, in one bash
// session, in a private home with the built programs first on PATH, against the simulated
// switch it starts itself. Each command must succeed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

constexpr const char* kMark = "<!-- runs as written";

// The marked blocks' lines, in README order.
std::vector<std::string> MarkedBlocks(const std::string& readme) {
  std::vector<std::string> blocks;
  std::istringstream in(readme);
  std::string line, block;
  bool marked = false, inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.starts_with(kMark)) {
      marked = true;
    } else if (!inside && marked && line == "```sh") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      blocks.push_back(block);
      inside = marked = false;
    } else if (inside) {
      block += line + "\n";
    } else if (!line.empty()) {
      marked = false;
    }
  }
  return blocks;
}

// The block as a script: each command as written, and after one that starts a simulated
// switch in the background, a wait until its port takes connections (as a reader waits
// for its "listening on" line).
std::string Script(const std::string& block) {
  std::string script, command;
  std::istringstream in(block);
  std::string line;
  const std::regex listen("--(ssh-)?listen ([0-9.]+):([0-9]+)");
  while (std::getline(in, line)) {
    script += line + "\n";
    command += line + "\n";
    if (!line.empty() && line.back() == '\\') continue;
    std::smatch m;
    if (command.find("larkspan-simdevice") != std::string::npos && std::regex_search(command, m, listen)) {
      script += "for i in $(seq 600); do (exec 3<>/dev/tcp/" + m[2].str() + "/" + m[3].str() +
                ") 2>/dev/null && break; sleep 0.1; done\n";
    }
    command.clear();
  }
  return script;
}

TEST(ReadmeExamples, RunAsWritten) {
  const std::vector<std::string> blocks =
      MarkedBlocks(TestSupport::ReadFile(TestSupport::SourceDir() + "/README.md"));
  ASSERT_GE(blocks.size(), 4u) << "the README's runnable blocks were not found";
  TestSupport::TempFolder home;
  const std::string bin = TestSupport::BinaryDir();
  std::string script =
      "set -e -o pipefail\n"
      "trap 'st=$?; kill $(jobs -p) 2>/dev/null; wait; exit $st' EXIT\n"
      "trap 'echo \"README example failed (exit $?): $BASH_COMMAND\" >&2' ERR\n"
      "cd \"$HOME\"\n";
  for (const std::string& block : blocks) script += Script(block);
  TestSupport::WriteFile(home / "examples.sh", script, 0700);
  // A private home and, where the machine allows it, a network of its own, so that the
  // README's fixed ports are free; the caller's LARKSPAN_* variables are not passed on.
  std::string env = "env -i PATH=" + bin + "/app:" + bin + "/service:" + bin +
                    "/simdevice:/usr/bin:/bin HOME=" + home.Path() + " LC_ALL=C TMPDIR=" + home.Path();
  // A sanitizer build's options (the leak checker's suppressions among them) go on to the
  // programs the examples run.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env += std::string(" ") + name + "=" + TestSupport::Sh(value);
  const std::string run = "bash " + TestSupport::Sh(home / "examples.sh");
  const std::string command = "if unshare -rn true 2>/dev/null; then " + env + " unshare -rn sh -c " +
                              TestSupport::Sh("ip link set lo up 2>/dev/null; " + run) + "; else " + env +
                              " " + run + "; fi";
  const TestSupport::tRun r = TestSupport::RunShell(command, home, "", true);
  EXPECT_EQ(r.iExit, 0) << r.sOut;
  // What the examples say they print.
  for (const char* text :
       {"Read:         yes", "\"bValid\":true", "The key is now recorded in",
        "Slot 3 saved:", "The operation completed successfully.", "day.png", "capture.txt"})
    EXPECT_NE(r.sOut.find(text), std::string::npos) << text << "\n" << r.sOut;
}

}  // namespace
