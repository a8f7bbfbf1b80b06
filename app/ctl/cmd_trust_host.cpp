#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "platform/ssh_link.h"
#include "support/exit_status.h"

namespace Ctl {

namespace {
// How long the connection and the key exchange may take, as for a poll.
constexpr int kOpenLinkTimeoutMs = 5000;
}  // namespace

// larkspanctl trust-host --device ssh://HOST[:PORT] [--replace]: connects to the SSH device,
// prints its host key's type and SHA256 fingerprint, and records the key in ssh.known_hosts
// (nothing is sent to the device after the key exchange). Exit status 0 when the key is
// recorded (or was already); 3 (refused for safety) when another key of the device is
// recorded (unless --replace, which puts the new one in its place); 1 when the device cannot
// be reached.
void AddTrustHostCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    std::string sDevice;
    bool bReplace = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand("trust-host",
                                 "Record an SSH device's host key in ssh.known_hosts, after printing "
                                 "its fingerprint");
  cmd->add_option("--device", opts->sDevice, "Device: ssh://host[:port] (port 22 by default)")->required();
  cmd->add_flag(
      "--replace", opts->bReplace,
      "Put the key in place of another one recorded for the device (after the device's key was replaced)");
  cmd->callback([&ctx, opts] {
    Platform::tPlatform& p = ctx.Bundle(Platform::tStoreAccess::saReadOnly);
    ctx.iExitCode =
        LarkspanLib::kExitFailure;  // a device that cannot be reached raises; larkspanctl prints it
    const Platform::tHostKeyReport r =
        Platform::TrustHostKey(opts->sDevice, Platform::LinkBoundsOf(p), kOpenLinkTimeoutMs, opts->bReplace);
    std::cout << r.sWhere << " " << r.sKeyType << " " << r.sFingerprint << "\n";
    switch (r.Trust) {
      case Platform::tHostKeyTrust::htKnown:
        std::cout << "The key is already recorded in " << r.sKnownHostsFile << "\n";
        break;
      case Platform::tHostKeyTrust::htRecorded:
        std::cout << "The key is now recorded in " << r.sKnownHostsFile << "\n";
        break;
      case Platform::tHostKeyTrust::htReplaced:
        std::cout << "The key is now recorded in " << r.sKnownHostsFile
                  << ", in place of the device's old one\n";
        break;
      case Platform::tHostKeyTrust::htRefused:
        std::cerr << "Another host key of " << r.sWhere << " is recorded in " << r.sKnownHostsFile
                  << "; nothing was changed. If the device's key was replaced, run again with --replace\n";
        ctx.iExitCode = LarkspanLib::kExitRefused;
        return;
    }
    ctx.iExitCode = 0;
  });
}

}  // namespace Ctl
