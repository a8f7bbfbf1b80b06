// larkspan-simdevice: a simulated switch command line on a TCP port, for the demo and for
// trying Larkspan out without a device.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "larkspan_version.h"
#include "simdevice/simdevice.h"
#include "support/exit_status.h"

namespace {

// "HOST:PORT" or "[V6]:PORT"; port 0 lets the system pick one.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string portText = text.substr(colon + 1);
  if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(portText);
  return port <= 65535;
}

}  // namespace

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
      "  [[interface]] name, description, ip_address, state (up, down, up-protocol-down,\n"
      "           admin-down), duplex (Full, Half, Auto, \"\"), speed, load_interval, bytes_in,\n"
      "           bytes_out, rate_in, rate_out (bytes per second), wrap32, reset_at_show,\n"
      "           output or output_file (a verbatim \"show interfaces\" output).",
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
  app.add_option("--hostname", hostname, "Host name shown in the prompt (default Switch)");
  app.add_option("--user", user, "Login user name; without one only a password is asked for");
  app.add_option("--password", password, "Login password");
  app.add_option("--enable-password", enablePassword, "Password of \"enable\"");
  app.add_flag("--privileged", privileged, "Start at the \"#\" prompt");
  app.add_option("--interface", interfaces, "Interface full name (repeatable), e.g. GigabitEthernet5/34");
  app.set_version_flag("--version", "larkspan-simdevice " LARKSPAN_VERSION_TEXT,
                       "Print the program's version");
  app.add_flag("--log", log,
               "Print each connection, each line received (passwords masked) and each disconnect");
  app.footer(LarkspanLib::kExitStatusHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return LarkspanLib::kExitUsage;
  }

  // Telnet unless SSH alone is asked for.
  const bool bTelnet = sshListen.empty() || app.count("--listen") > 0;
  std::string host, sshHost;
  int port = 0, sshPort = 0;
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
  SimDevice::tConfig config;
  try {
    if (!configFile.empty()) config = SimDevice::LoadConfig(configFile);
  } catch (const std::exception& e) {
    std::cerr << "larkspan-simdevice: " << e.what() << "\n";
    return LarkspanLib::kExitFailure;
  }
  if (!hostname.empty()) config.sHostname = hostname;
  if (!user.empty()) config.sUser = user;
  if (!password.empty()) config.sPassword = password;
  if (!enablePassword.empty()) config.sEnablePassword = enablePassword;
  if (privileged) config.bPrivileged = true;
  config.sHostKeyFile = hostKey;
  if (interfaces.empty() && config.Interfaces.empty()) interfaces.push_back("GigabitEthernet5/34");
  for (const auto& name : interfaces) {
    bool known = false;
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
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  SimDevice::Server device(config);
  if (log) device.SetLog([](const std::string& text) { std::cout << text << std::endl; });
  try {
    if (bTelnet) device.Start(host, port);
    if (!sshListen.empty()) device.StartSsh(sshHost, sshPort);
  } catch (const std::exception& e) {
    std::cerr << "larkspan-simdevice: " << e.what() << "\n";
    return LarkspanLib::kExitFailure;
  }
  if (bTelnet) std::cout << "listening on " << device.Address() << std::endl;
  if (!sshListen.empty()) std::cout << "ssh listening on " << device.SshHostPort() << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  device.Stop();
  return 0;
}
