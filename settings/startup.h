// The start of every program (the window, larkspanctl, the sampler): its configuration read
// and applied to the program-wide settings, and its platform bundle built from it.
#pragma once

#include <memory>
#include <string>

#include "platform/bundle.h"

namespace Console {

// The configuration keys that the window and larkspanctl use (all but the sampler's
// interval), as their --help lists them (Platform::ConfigKeysHelp).
inline constexpr const char* kFrontEndConfigKeys[] = {"defaults.device",
                                                      "defaults.interface",
                                                      "defaults.user",
                                                      "defaults.password",
                                                      "device.enable_password",
                                                      "device.read_timeout_ms",
                                                      "device.max_reply_bytes",
                                                      "device.transport",
                                                      "capture.max_bytes",
                                                      "scrambler.key",
                                                      "paths.program_folder",
                                                      "store.machine",
                                                      "store.user",
                                                      "ssh.known_hosts",
                                                      "ssh.host_key_policy",
                                                      "ssh.identity_file",
                                                      "ssh.passphrase",
                                                      "ssh.legacy_algorithms",
                                                      "ssh.config_file"};

// Reads the configuration (Platform::LoadConfig of `configFile`, the --config option: when
// empty $LARKSPAN_CONFIG, else the XDG default), applies it (ApplyConfig: slot 1's defaults,
// the enable password, the scrambler key, the program's folder) and builds the platform
// bundle from it (Platform::TPlatformOwner: `window`, both hives opened with `access`,
// `stop` as the bundle's stop, one of its own when null), which the result owns together
// with a copy of the configuration. Raises LarkspanLib::EConfigError (nothing applied) and
// Platform::ERegistryError naming a store that cannot be opened.
std::unique_ptr<Platform::TPlatformOwner> StartProgram(
    const std::string& configFile, Platform::WindowServices& window,
    Platform::TStoreAccess access = Platform::TStoreAccess::ReadWrite, Platform::LinkCancel* stop = nullptr);

}  // namespace Console
