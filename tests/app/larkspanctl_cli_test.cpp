// The command lines of every program as a new user meets them: help that fits, usage
// errors that say what is wrong and end with one exit status, dates in one form, the
// configuration in effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "testsupport.h"

namespace {

using TestSupport::tRun;

class CliTest : public ::testing::Test {
 protected:
  // Runs a built program (below the build tree) with a private home, its own stores and no
  // configuration file, in the C locale; stdout and stderr together.
  tRun Run(const std::string& program, const std::string& args, const std::string& input = "") {
    const std::string env =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LC_ALL=C HOME=" + dir.Path() +
        " XDG_CONFIG_HOME=" + dir / "config" + " XDG_DATA_HOME=" + dir / "data" +
        " LARKSPAN_CONFIG=" + dir / "none.toml" + " LARKSPAN_MACHINE_STORE=" + dir / "machine.db" +
        " LARKSPAN_USER_STORE=" + dir / "user.db";
    return TestSupport::RunShell("cd " + TestSupport::Sh(dir.Path()) + " && " + env + " " +
                                     TestSupport::Sh(TestSupport::BinaryDir() + "/" + program) + " " + args,
                                 dir, input, true);
  }
  TestSupport::TempFolder dir;
};

constexpr const char* kCtl = "app/larkspanctl";
constexpr const char* kSrvc = "service/larkspan-srvc";
constexpr const char* kSim = "simdevice/larkspan-simdevice";

// Each row: a command line, its exit status (0 success, 1 the work failed, 2 usage error,
// 3 refused for safety) and texts its output holds.
TEST_F(CliTest, HelpUsageErrorsAndExitStatuses) {
  struct Row {
    const char* program;
    const char* args;
    int exit;
    std::vector<std::string> says;
  } rows[] = {
      {kCtl, "", 2, {"Subcommands:", "show-int", "trust-host", "Exit status: 0 success"}},
      {kCtl, "help", 0, {"Subcommands:", "config"}},
      {kCtl, "help capture", 0, {"--output", "--slot", "ssh://host[:port]", "telnet://"}},
      {kCtl, "help reg query", 0, {"KEY"}},
      {kCtl, "reg query --help", 0, {"KEY"}},
      {kCtl, "help nosuch", 2, {"unknown command 'nosuch'"}},
      {kCtl, "nosuch --slot 1", 2, {"unknown command 'nosuch'"}},
      {kCtl,
       "show-int --help",
       0,
       {"ssh://", "telnet://", "3 refused for safety", "larkspanctl config --keys"}},
      {kCtl, "show-int --device", 2, {"--device"}},
      {kCtl, "rollup --slot 1000000 --date 2017-09-18", 2, {"--slot"}},
      {kCtl, "chart --slot 1 --day 09/18/17 --output x.png", 2, {"--day: '09/18/17'", "it takes yyyy-mm-dd"}},
      {kCtl, "report --slot 1 --last-polled 2017-13-01", 2, {"--last-polled", "\"yyyy-mm-dd hh:nn:ss\""}},
      {kCtl, "rollup --slot 1 --date 18.09.2017", 2, {"it takes yyyy-mm-dd or the regional short date"}},
      {kCtl, "rollup --slot 1 --date 2017-09-18", 0, {"Rollup for 09/18/17 Done"}},
      {kCtl, "rollup --slot 1 --date 09/18/17", 0, {"Rollup for 09/18/17 Done"}},
      {kCtl, "--config nosuch.toml config", 1, {"nosuch.toml does not exist"}},
      {kCtl, "config --config nosuch.toml", 1, {"nosuch.toml does not exist"}},
      {kCtl, "reg query 'HKLM\\SOFTWARE' --config nosuch.toml", 1, {"nosuch.toml does not exist"}},
      {kCtl, "--config open.toml config", 3, {"open.toml holds a password", "chmod 600"}},
      {kSrvc, "--config open.toml --once", 3, {"chmod 600"}},
      {kCtl, "config --keys", 0, {"device.enable_password  $LARKSPAN_ENABLE_PASSWORD  (secret)"}},
      {kCtl, "convert", 0, {"Nothing to convert"}},
      {kCtl, "capture --seconds 3", 2, {"--device or --slot"}},
      {kSrvc, "--bogus", 2, {"--bogus"}},
      {kSrvc, "--interval 0", 2, {"--interval"}},
      {kSrvc, "--help", 0, {"--interval SECONDS", "EXIT STATUS", "3  refused for safety"}},
      {kSrvc, "fill-demo --slot 1 --days 1 --end 18.09.2017", 2, {"yyyy-mm-dd"}},
      {kSrvc, "fill-demo --slot 1 --days 1 --config nosuch.toml", 1, {"nosuch.toml does not exist"}},
      {kSim, "--bogus", 2, {"--bogus"}},
      {kSim, "--help", 0, {"Exit status: 0 success"}},
  };
  TestSupport::WriteFile(dir / "open.toml", "[defaults]\npassword = \"pw\"\n", 0644);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.program) + " " + row.args);
    const tRun r = Run(row.program, row.args);
    EXPECT_EQ(r.iExit, row.exit) << r.sOut;
    for (const std::string& text : row.says)
      EXPECT_NE(r.sOut.find(text), std::string::npos) << text << "\n" << r.sOut;
  }
}

// A command's help fits on a screen: its own options and a pointer to the keys, not the
// keys themselves.
TEST_F(CliTest, EachCommandsHelpFitsOnAScreen) {
  for (const char* command : {"version", "show-int", "poll", "save", "monitor", "rollup", "convert", "report",
                              "capture", "chart", "trust-host", "config", "reg", "reg add", "samplers"}) {
    SCOPED_TRACE(command);
    const tRun r = Run(kCtl, std::string("help ") + command);
    EXPECT_EQ(r.iExit, 0);
    EXPECT_LE(std::count(r.sOut.begin(), r.sOut.end(), '\n'), 30) << r.sOut;
    EXPECT_EQ(r.sOut.find("defaults.device"), std::string::npos) << r.sOut;
  }
}

// reg export does not overwrite a file without a yes: without anyone to ask it refuses
// (refused for safety) and leaves the file; /y overwrites.
TEST_F(CliTest, RegExportAsksBeforeOverwriting) {
  ASSERT_EQ(Run(kCtl, "reg add 'HKCU\\Software\\Larkspan' /v Name /t REG_SZ /d Text /f").iExit, 0);
  TestSupport::WriteFile(dir / "x.reg", "mine", 0600);
  const tRun refused = Run(kCtl, "reg export 'HKCU\\Software\\Larkspan' x.reg", "y\n");
  EXPECT_EQ(refused.iExit, 3) << refused.sOut;
  EXPECT_NE(refused.sOut.find("x.reg exists; give /y to overwrite it"), std::string::npos) << refused.sOut;
  EXPECT_EQ(TestSupport::ReadFile(dir / "x.reg"), "mine");
  const tRun forced = Run(kCtl, "reg export 'HKCU\\Software\\Larkspan' x.reg /y");
  EXPECT_EQ(forced.iExit, 0) << forced.sOut;
  EXPECT_NE(TestSupport::ReadFile(dir / "x.reg"), "mine");
}

// bash completion offers the commands, a reg command, and a command's options, as the
// program's help lists them.
TEST_F(CliTest, BashCompletionOffersCommandsAndOptions) {
  if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion"))
    GTEST_SKIP() << "bash-completion is not installed (scripts/install-deps installs it)";
  const auto complete = [&](const std::string& line) {
    const std::string script =
        "source /usr/share/bash-completion/bash_completion; source " +
        TestSupport::Sh(TestSupport::SourceDir() + "/scripts/completion/larkspanctl") +
        "; COMP_LINE=" + TestSupport::Sh(line) + "; COMP_POINT=${#COMP_LINE}; " + "COMP_WORDS=(" + line +
        (line.back() == ' ' ? "''" : "") +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _larkspanctl; echo \"${COMPREPLY[*]}\"";
    return TestSupport::RunShell("PATH=" + TestSupport::Sh(TestSupport::BinaryDir() + "/app") +
                                     ":$PATH bash -c " + TestSupport::Sh(script),
                                 dir)
        .sOut;
  };
  EXPECT_EQ(complete("larkspanctl sh"), "show-int\n");
  EXPECT_EQ(complete("larkspanctl reg ex"), "export\n");
  EXPECT_EQ(complete("larkspanctl slots im"), "import\n");
  EXPECT_NE(complete("larkspanctl slots remove --").find("--slot"), std::string::npos);
  const std::string options = complete("larkspanctl capture --");
  for (const char* option : {"--device", "--slot", "--output", "--seconds", "--config"})
    EXPECT_NE(options.find(option), std::string::npos) << option << ": " << options;
}

// The manual pages made at build time, from each program's help.
TEST_F(CliTest, ManualPagesAreMadeFromTheHelp) {
  const std::string page = TestSupport::BinaryDir() + "/man/larkspanctl.1";
  if (!std::filesystem::exists(page)) GTEST_SKIP() << "no help2man at configure time";
  const std::string text = TestSupport::ReadFile(page);
  EXPECT_NE(text.find(".TH LARKSPANCTL"), std::string::npos);
  EXPECT_NE(text.find("trust\\-host"), std::string::npos) << text.substr(0, 3000);
  EXPECT_NE(text.find("refused for safety"), std::string::npos);
  for (const char* other : {"larkspan-srvc.1", "larkspan-simdevice.1"})
    EXPECT_TRUE(std::filesystem::exists(TestSupport::BinaryDir() + "/man/" + other)) << other;
}

#ifdef LARKSPAN_TEST_WINDOW
// The window without a display says so and how to run it; an unknown option is named.
TEST_F(CliTest, TheWindowWithoutADisplayOrWithAnUnknownOption) {
  const tRun noDisplay = Run("app/larkspan", "");
  EXPECT_EQ(noDisplay.iExit, 1) << noDisplay.sOut;
  EXPECT_NE(noDisplay.sOut.find("no display was found"), std::string::npos) << noDisplay.sOut;
  EXPECT_NE(noDisplay.sOut.find("xvfb-run larkspan"), std::string::npos) << noDisplay.sOut;
  const tRun unknown = Run("app/larkspan", "--bogus");
  EXPECT_EQ(unknown.iExit, 2) << unknown.sOut;
  EXPECT_NE(unknown.sOut.find("unknown argument --bogus"), std::string::npos) << unknown.sOut;
}
#endif

}  // namespace
