// larkspan-simdevice: a simulated switch command line on a TCP port, for the demo and for
// trying Larkspan out without a device.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "larkspan_version.h"
#include "simdevice/simdevice.h"
#include "support/exit_status.h"
#include "support/files.h"
#include "support/text.h"

namespace {

// "HOST:PORT" or "[V6]:PORT"; port 0 lets the system pick one.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  // The last colon is the split, so the colons of an IPv6 address stay in the host: "[::1]:22"
  // gives host "::1" and port 22.
  size_t colon = text.rfind(':');
  // Nothing after the colon is refused, but nothing before it is accepted: ":2323" passes with an
  // empty host.
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string portText = text.substr(colon + 1);
  // Five digits at most keep std::stoi from overflowing or throwing: the largest text let through
  // is 99999, which the range check below then refuses. A sign or a space is refused here as well.
  if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(portText);
  return port <= 65535;
}

// Lets the process hold as many files as the system allows it: a thousand switches listen
// on two thousand sockets.
void RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    // An unprivileged process may raise its soft limit as far as the hard one. The result is not
    // checked, so a refusal leaves the earlier limit in force.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Writes what the fleet's switches have seen into `file` (whole, by a rename).
void WriteStats(const SimDevice::Fleet& fleet, const std::string& file) {
  // A failed write is reported and goes no further: this runs about once a second beside the
  // serving switches, and an exception from here would leave main and end them.
  try {
    LarkspanLib::FileWriter out(file, LarkspanLib::tWriteMode::wmReplace, 0644);
    out.Write(fleet.ActivityLines());
    out.Commit();
  } catch (const std::exception& e) {
    std::cerr << "larkspan-simdevice: " << e.what() << std::endl;
  }
}

}  // namespace

// Runs in a fixed order: parse the options, refuse combinations that do not fit, load the settings
// file, lay the options over it, block the signals, and only then start either a fleet or a single
// device. Wrong usage returns kExitUsage; settings that cannot be loaded and servers that cannot
// start return kExitFailure.
int main(int argc, char** argv) {
  CLI::App app{
      "larkspan-simdevice: a simulated switch command line (telnet-style, plain TCP; and SSH).\n"
      "It prints \"listening on HOST:PORT\" (and \"ssh listening on HOST:PORT\") first and\n"
      "serves until interrupted. Over SSH: logins by password or keyboard-interactive with\n"
      "user/password, or by a public key of authorized_keys; the host key from --host-key.\n"
      "Settings not given as options come from --config FILE (TOML):\n"
      "  hostname, user, password, enable_password, privileged, max_login_failures,\n"
      "  auth_fail_text, banner, exec_banner, show_header, debug_period_ms,\n"
      "  authorized_keys (SSH public keys that log in as user; relative to the file),\n"
      "  [faults] close_at, reset_at (a TCP reset), stall_at, flood_at, garbage_at,\n"
      "           trickle_at, each a step: connect, auth (SSH's login), banner, username,\n"
      "           password (over SSH: after the login), enable, enable-password,\n"
      "           terminal-length, terminal-width, show, show-echo, show-output,\n"
      "           show-prompt, debug, debug-echo, debug-output, debug-prompt;\n"
      "           flood_text, flood_bytes (0: endless; else the conversation goes on after\n"
      "           them; stall_at the same step for none), garbage_bytes (binary noise, then\n"
      "           the conversation goes on; 4096), byte_by_byte, byte_delay_ms (the pause\n"
      "           after each byte, byte by byte or once trickling), debug_lines (debug\n"
      "           lines before debug-output), invalid_utf8\n"
      "           (descriptions end in bytes that are not UTF-8), bytes_in_text,\n"
      "           bytes_out_text (printed in place of the byte counters, e.g. \"-5\"),\n"
      "           refuse (the ports refuse every connection),\n"
      "  [[interface]] name, description, ip_address, state (up, down, up-protocol-down,\n"
      "           admin-down), duplex (Full, Half, Auto, \"\"), speed, load_interval, bytes_in,\n"
      "           bytes_out, rate_in, rate_out (bytes per second), wrap32, reset_at_show,\n"
      "           output or output_file (a verbatim \"show interfaces\" output).\n"
      "A fleet (--switches N) serves N independent switches in one process: switch n on\n"
      "PORT+n-1 of --listen (and of --ssh-listen), or with --loopback-from ADDR on ADDR+n-1\n"
      "(IPv4, 127.0.0.0/8), every switch on the one PORT. \"{n}\" in --hostname, --user,\n"
      "--password and --enable-password (and the settings file's) becomes the switch's\n"
      "number (default host name sw{n}); without interfaces of the settings file or\n"
      "--interface each switch has --interfaces-per-switch of its own, GigabitEthernet0/1..K,\n"
      "whose counters grow. It prints \"switch N HOST telnet H:P ssh H:P\" a switch, then\n"
      "\"fleet listening: N switches\". What each switch has seen (connections, logins,\n"
      "sessions open now and at most at one time, command lines) is one JSON line a switch:\n"
      "in --stats FILE (rewritten every second and at exit) and on stdout at SIGUSR1.\n"
      "--fleet FILE reads a fleet from a settings file with a [fleet] table (the rest of the\n"
      "file is every switch's settings, \"{n}\" its number; host name sw{n} by default):\n"
      "  [fleet] switches, interfaces_per_switch, rate_in, rate_out (bytes per second),\n"
      "          loopback_from, stall, flood, refuse (a share \"5%\" or numbers \"3,17\"),\n"
      "          stall_at, flood_at (steps); the options above win over them.",
      "larkspan-simdevice"};
  std::string listen = "127.0.0.1:2323", sshListen, hostKey, configFile, hostname, user, password,
              enablePassword;
  bool privileged = false, log = false;
  std::vector<std::string> interfaces;
  app.add_option("--listen", listen, "HOST:PORT to listen on (telnet); port 0 picks a free one")
      ->capture_default_str();
  app.add_option("--ssh-listen", sshListen,
                 "HOST:PORT to listen on for SSH (port 0 picks a free one); without --listen, SSH only");
  app.add_option("--host-key", hostKey,
                 "SSH host key file; an Ed25519 key is made there (mode 600) when it is missing");
  app.add_option("--config", configFile, "Settings file (TOML)");
  app.add_option("--hostname", hostname, "Host name shown in the prompt (default Switch; in a fleet sw{n})");
  app.add_option("--user", user, "Login user name; without one only a password is asked for");
  app.add_option("--password", password, "Login password");
  app.add_option("--enable-password", enablePassword, "Password of \"enable\"");
  app.add_flag("--privileged", privileged, "Start at the \"#\" prompt");
  app.add_option("--interface", interfaces, "Interface full name (repeatable), e.g. GigabitEthernet5/34");
  app.set_version_flag("--version", "larkspan-simdevice " LARKSPAN_VERSION_TEXT,
                       "Print the program's version");
  // Zero stands for "--switches not given", which works because the option's range check refuses a
  // typed 0.
  int switches = 0, interfacesPerSwitch = 10;
  // The "show" in stallAt and floodAt serves the help text only. Further down they reach the
  // fleet's configuration just when the option was typed, so they do not override a fleet file.
  std::string fleetFile, loopbackFrom, stall, flood, refuse, stallAt = "show", floodAt = "show", statsFile;
  app.add_option("--switches", switches, "Serve a fleet of N switches (1 to 10000)")
      ->check(CLI::Range(1, 10000));
  app.add_option("--interfaces-per-switch", interfacesPerSwitch, "A fleet's interfaces per switch")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--loopback-from", loopbackFrom,
                 "A fleet on addresses: switch n on this IPv4 address + n - 1, all on one port");
  app.add_option("--stall", stall, "The fleet's switches that stall: a share (0.05 or 5%) or numbers (3,17)");
  app.add_option("--flood", flood, "The fleet's switches that flood without end: a share or numbers");
  app.add_option("--refuse", refuse, "The fleet's switches that refuse connections: a share or numbers");
  app.add_option("--stall-at", stallAt, "The step at which --stall switches stall")->capture_default_str();
  app.add_option("--flood-at", floodAt, "The step at which --flood switches flood")->capture_default_str();
  app.add_option("--fleet", fleetFile,
                 "A fleet from a settings file with a [fleet] table (every switch's settings beside it)");
  app.add_option("--stats", statsFile, "A fleet's activity, one JSON line a switch, rewritten every second");
  app.add_flag("--log", log,
               "Print each connection, each line received (passwords masked) and each disconnect");
  app.footer(LarkspanLib::kExitStatusHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // --help and --version arrive here. CLI::Success derives from CLI::ParseError, so this handler
    // has to stand before the other one.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; its own exit code is dropped in favour of the one the
    // programs here share.
    app.exit(e);
    return LarkspanLib::kExitUsage;
  }

  // Telnet unless SSH alone is asked for.
  const bool bTelnet = sshListen.empty() || app.count("--listen") > 0;
  std::string host, sshHost;
  int port = 0, sshPort = 0;
  // With --ssh-listen alone the default of --listen is not parsed, so host stays empty and port 0;
  // the fleet set-up below relies on the empty host.
  if (bTelnet && !ParseListen(listen, host, port)) {
    std::cerr << "larkspan-simdevice: --listen wants HOST:PORT, not '" << listen << "'\n";
    return LarkspanLib::kExitUsage;
  }
  if (!sshListen.empty() && !ParseListen(sshListen, sshHost, sshPort)) {
    std::cerr << "larkspan-simdevice: --ssh-listen wants HOST:PORT, not '" << sshListen << "'\n";
    return LarkspanLib::kExitUsage;
  }
  if (!sshListen.empty() && hostKey.empty()) {
    std::cerr << "larkspan-simdevice: --ssh-listen needs --host-key FILE\n";
    return LarkspanLib::kExitUsage;
  }
  // A fleet file brings both the switches' settings and their number, so a second source for
  // either is refused instead of being merged.
  if (!fleetFile.empty() && (!configFile.empty() || switches > 0)) {
    std::cerr << "larkspan-simdevice: --fleet FILE goes without --config and --switches\n";
    return LarkspanLib::kExitUsage;
  }
  SimDevice::tConfig config;
  SimDevice::tFleetConfig fc;
  try {
    if (!configFile.empty()) config = SimDevice::LoadConfig(configFile);
    if (!fleetFile.empty()) {
      fc = SimDevice::LoadFleetConfig(fleetFile);
      // The template goes through the same config variable as a --config file, so the options
      // below are laid over both in one place. The fleet branch copies the result back into
      // fc.Template.
      config = fc.Template;
    }
  } catch (const std::exception& e) {
    std::cerr << "larkspan-simdevice: " << e.what() << "\n";
    return LarkspanLib::kExitFailure;
  }
  // An empty text counts as not given, so these options can replace a value from the file but not
  // clear it. In the same way --privileged can switch the setting on but not off.
  if (!hostname.empty()) config.sHostname = hostname;
  if (!user.empty()) config.sUser = user;
  if (!password.empty()) config.sPassword = password;
  if (!enablePassword.empty()) config.sEnablePassword = enablePassword;
  if (privileged) config.bPrivileged = true;
  config.sHostKeyFile = hostKey;
  const bool bFleet = switches > 0 || !fleetFile.empty();
  // --interfaces-per-switch is tested by its count because its variable holds 10 even when the
  // option was not typed; the others start empty.
  if (!bFleet && (!loopbackFrom.empty() || !stall.empty() || !flood.empty() || !refuse.empty() ||
                  !statsFile.empty() || app.count("--interfaces-per-switch") > 0)) {
    std::cerr << "larkspan-simdevice: the fleet's options go with --switches N or --fleet FILE\n";
    return LarkspanLib::kExitUsage;
  }
  // A --fleet file needs no such step, since LoadFleetConfig has already put this name into a
  // template whose file gives none.
  if (bFleet && hostname.empty() && configFile.empty() && fleetFile.empty()) config.sHostname = "sw{n}";
  // A single device thus has at least one interface to show. A fleet is left without, and its
  // switches get the generated ones.
  if (interfaces.empty() && config.Interfaces.empty() && !bFleet) interfaces.push_back("GigabitEthernet5/34");
  for (const auto& name : interfaces) {
    bool known = false;
    // A name the settings file already describes keeps that description, and a name given twice is
    // added once, because earlier additions are searched too. The comparison is exact.
    for (const auto& i : config.Interfaces) known = known || i.sName == name;
    if (known) continue;
    SimDevice::tInterface i;
    i.sName = name;
    i.iRateIn = 125000;  // 1 Mbit/s in, 200 kbit/s out, so that a demo shows traffic
    i.iRateOut = 25000;
    config.Interfaces.push_back(i);
  }

  // The signals are taken by sigwait below, not by the serving threads.
  sigset_t stopSignals;
  // Blocked before a server starts, because new threads inherit the mask. Were it done later, a
  // signal could reach a serving thread and end the process by its default action, skipping Stop
  // and the last statistics.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Only the fleet's loop answers SIGUSR1, so it is blocked and waited for only there.
  if (bFleet) sigaddset(&stopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client may close its connection while the server is writing. With SIGPIPE ignored the write
  // fails with an error instead of ending the whole process and the other sessions with it.
  std::signal(SIGPIPE, SIG_IGN);

  if (bFleet) {
    // The options given win over the fleet file's settings.
    if (switches > 0) fc.iSwitches = switches;
    fc.Template = config;
    if (app.count("--interfaces-per-switch") > 0) fc.iInterfacesPerSwitch = interfacesPerSwitch;
    // A fleet has one host for both protocols: telnet's when it has one, otherwise that of
    // --ssh-listen.
    fc.sHost = host.empty() ? sshHost : host;
    if (!loopbackFrom.empty()) fc.sFirstAddress = loopbackFrom;
    // -1 marks a protocol as off. 0 cannot, since it asks the system for a free port, which is why
    // the tests further down are ">= 0".
    fc.iPort = bTelnet ? port : -1;
    fc.iSshPort = sshListen.empty() ? -1 : sshPort;
    if (app.count("--stall-at") > 0) fc.sStallAt = stallAt;
    if (app.count("--flood-at") > 0) fc.sFloodAt = floodAt;
    // Stands after iSwitches has its final value, against which shares and numbers are worked out.
    // An option left out is skipped, so the choice from the fleet file remains.
    for (auto [option, text, picked] :
         {std::tuple{"--stall", &stall, &fc.Stall}, std::tuple{"--flood", &flood, &fc.Flood},
          std::tuple{"--refuse", &refuse, &fc.Refuse}}) {
      if (!text->empty() && !SimDevice::PickSwitches(*text, fc.iSwitches, *picked)) {
        std::cerr << "larkspan-simdevice: " << option
                  << " wants a share (0.05 or 5%) or switch numbers from 1 to " << fc.iSwitches << ", not '"
                  << *text << "'\n";
        return LarkspanLib::kExitUsage;
      }
    }
    // Has to come before the fleet opens its listening sockets.
    RaiseFileLimit();
    std::unique_ptr<SimDevice::Fleet> fleet;
    try {
      fleet = std::make_unique<SimDevice::Fleet>(fc);
      // The log callbacks are set before Start, so that the first connections are logged too. Each
      // holds its own copy of n, as the loop variable is gone by the time it runs.
      if (log)
        for (int n = 1; n <= fleet->Size(); ++n)
          fleet->At(n).SetLog([n](const std::string& text) {
            // Joined into one string so that a single insertion carries the whole line, not
            // several between which another switch's output could slip.
            std::cout << "switch " + std::to_string(n) + ": " + text + "\n" << std::flush;
          });
      fleet->Start();
    } catch (const std::exception& e) {
      std::cerr << "larkspan-simdevice: " << e.what() << "\n";
      return LarkspanLib::kExitFailure;
    }
    for (int n = 1; n <= fleet->Size(); ++n) {
      const SimDevice::Server& s = fleet->At(n);
      std::cout << "switch " << n << " " << s.Config().sHostname;
      if (fc.iPort >= 0) std::cout << " telnet " << s.Address();
      if (fc.iSshPort >= 0) std::cout << " ssh " << s.SshHostPort();
      std::cout << "\n";
    }
    // Written before the "fleet listening" line, so whoever waits for that line can expect a first
    // attempt at the file to have been made.
    if (!statsFile.empty()) WriteStats(*fleet, statsFile);
    std::cout << "fleet listening: " << fleet->Size() << " switches" << std::endl;
    for (;;) {
      const timespec second{1, 0};
      // Waits for a signal for at most a second. On a timeout it returns -1, which matches neither
      // test below, so the loop just rewrites the statistics; SIGUSR1 also falls through to that
      // rewrite.
      const int signal = sigtimedwait(&stopSignals, nullptr, &second);
      if (signal == SIGUSR1) std::cout << fleet->ActivityLines() << std::flush;
      if (signal == SIGINT || signal == SIGTERM) break;
      if (!statsFile.empty()) WriteStats(*fleet, statsFile);
    }
    fleet->Stop();
    // One more write after Stop takes in what happened since the last tick.
    if (!statsFile.empty()) WriteStats(*fleet, statsFile);
    return 0;
  }

  SimDevice::Server device(config);
  // Set before the device starts, for the same reason as in the fleet.
  if (log) device.SetLog([](const std::string& text) { std::cout << text << std::endl; });
  try {
    // Telnet and SSH are served by the same device, so both show the same interfaces. If StartSsh
    // throws after Start has succeeded, returning destroys the device.
    if (bTelnet) device.Start(host, port);
    if (!sshListen.empty()) device.StartSsh(sshHost, sshPort);
  } catch (const std::exception& e) {
    std::cerr << "larkspan-simdevice: " << e.what() << "\n";
    return LarkspanLib::kExitFailure;
  }
  // Printed after the start, when a port given as 0 has become a real one. std::endl flushes, so a
  // program reading a pipe gets the line at once.
  if (bTelnet) std::cout << "listening on " << device.Address() << std::endl;
  if (!sshListen.empty()) std::cout << "ssh listening on " << device.SshHostPort() << std::endl;
  int signal = 0;
  // No timeout is needed, as a single device has no statistics to rewrite. Which signal came does
  // not matter: both in the set mean stop.
  sigwait(&stopSignals, &signal);
  device.Stop();
  return 0;
}
