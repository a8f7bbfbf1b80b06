// larkspanctl: the command-line front end. Each sub-command lives in its own file under
// app/ctl/ and registers itself through one Add...Command function listed in larkspanctl.cpp.
// Sub-commands adapt: they read their options, call one core routine, print its outcome.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "platform/bundle.h"
#include "platform/console_window_services.h"
#include "platform/platform.h"
#include "support/datetime.h"

namespace Ctl {

// What every sub-command shares: the program's start (configuration, stores, the platform
// bundle), made on first use, so that "--help" needs none of it.
class CtlContext {
 public:
  CtlContext();
  ~CtlContext();

  std::string sConfigFile;  // --config FILE
  int iExitCode = 0;        // the program's exit status, set by the sub-command

  // The platform bundle of Settings::StartProgram: the configuration applied to the
  // program-wide settings, headless window services, the system clock, both hives, the
  // event log, the regional settings and the bounds of the configuration. A sub-command
  // that only reads the stores asks for ReadOnly hives (they write nothing and never wait
  // for another program's write); one that a signal may stop passes its stop
  // (Platform::StopOnSignals). The first call of a run decides.
  Platform::tPlatform& Bundle(Platform::tStoreAccess access = Platform::tStoreAccess::saReadWrite,
                              Platform::LinkCancel* stop = nullptr);
  Platform::ConsoleWindowServices& Window() { return window; }

 private:
  Platform::ConsoleWindowServices window;
  std::unique_ptr<Platform::PlatformOwner> program;
};

// The help of every --device option: the forms a device text takes.
inline constexpr const char* kDeviceHelp =
    "Device: host, host:port or [v6addr]:port (telnet, port 23 by default), telnet://host[:port], or "
    "ssh://host[:port] (port 22 by default)";

// Said after a refused login for which no password was given.
inline constexpr const char* kNoPasswordHint =
    "No password was given: --password-stdin reads it from the first line of stdin";

// The date (or time) of an option: "yyyy-mm-dd", and with `withTime` also
// "yyyy-mm-dd hh:nn:ss" (an hour, minute and second of the day). Raises
// CLI::ValidationError (a usage error) naming the option and the forms it takes.
LarkspanLib::TDateTime ParseDateOption(const std::string& option, const std::string& text, bool withTime);

// Reads one line from standard input (a password given with --password-stdin), without
// its line end. Nothing is echoed.
std::string ReadSecretFromStdin();

// Sub-commands, one function each.
void AddVersionCommand(CLI::App& app, CtlContext& ctx);
void AddShowIntCommand(CLI::App& app, CtlContext& ctx);
void AddPollCommand(CLI::App& app, CtlContext& ctx);
void AddRegCommand(CLI::App& app, CtlContext& ctx);
void AddSaveCommand(CLI::App& app, CtlContext& ctx);
void AddMonitorCommand(CLI::App& app, CtlContext& ctx);
void AddRollupCommand(CLI::App& app, CtlContext& ctx);
void AddConvertCommand(CLI::App& app, CtlContext& ctx);
void AddReportCommand(CLI::App& app, CtlContext& ctx);
void AddCaptureCommand(CLI::App& app, CtlContext& ctx);
void AddChartCommand(CLI::App& app, CtlContext& ctx);
void AddTrustHostCommand(CLI::App& app, CtlContext& ctx);
void AddConfigCommand(CLI::App& app, CtlContext& ctx);
void AddStoreCommand(CLI::App& app, CtlContext& ctx);
void AddSlotsCommand(CLI::App& app, CtlContext& ctx);
void AddSamplersCommand(CLI::App& app, CtlContext& ctx);

}  // namespace Ctl
