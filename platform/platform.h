// The platform bundle: one of each stand-in, built once by each main() (and by each test
// fixture) and handed down to the core routines.
//
// Every member is always present: whoever builds a bundle sets each pointer to a stand-in
// that outlives it (a program through PlatformOwner, a test through
// TestSupport::TestPlatform), so no routine looks for a null one. A program without a
// display has headless window services; one that nothing stops has a stop never set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/datetime.h"

namespace Platform {

class WindowServices;
class Clock;
class RegistryStore;
class EventLog;
class LinkCancel;

// The bound of every wait on a device; what the answer to one line sent to a device may
// hold, and what a packet debug capture keeps: generous for any real device, and a bound
// for one that never stops sending. (The configuration's defaults: platform/config.h.)
inline constexpr int kDefaultReadTimeoutMs = 20000;
inline constexpr int64_t kDefaultMaxReplyBytes = int64_t{4} << 20;     // 4 MiB
inline constexpr int64_t kDefaultMaxCaptureBytes = int64_t{16} << 20;  // 16 MiB

// How a device's command line is reached: telnet (a plain TCP byte stream, port 23) or SSH
// (an encrypted, verified link, port 22).
enum class tTransport { tpTelnet, tpSsh };

// What an SSH link does with a device whose host key the known-hosts file does not hold. A
// key that differs from the one recorded for the device is refused under either.
enum class tHostKeyPolicy {
  hkStrict,     // refuses the link (the key is trusted first: larkspanctl trust-host)
  hkAcceptNew,  // records the key and goes on
};

// How SSH links verify devices and log in with a key.
struct tSshSettings {
  std::string sKnownHostsFile;  // OpenSSH format; empty: ~/.ssh/known_hosts
  tHostKeyPolicy HostKeyPolicy = tHostKeyPolicy::hkStrict;
  std::string sIdentityFile;  // a private key to log in with; empty: none
  std::string sPassphrase;    // the identity file's passphrase (a secret); empty: none
  // The older algorithms (SHA-1 key exchanges, ssh-rsa host keys, CBC ciphers, hmac-sha1)
  // offered to every device after the modern ones; off: only to the devices sConfigFile names.
  bool bLegacyAlgorithms = false;
  // An OpenSSH client configuration whose Host blocks' KexAlgorithms, HostKeyAlgorithms,
  // Ciphers and MACs apply per device (nothing else of it: platform/ssh_config.h); empty: none.
  std::string sConfigFile;
  // Told (where: "host:port", algorithms: what of SHA-1 it uses) when a link whose host key was
  // accepted uses SHA-1; none when empty. See Platform::Sha1Journal.
  std::function<void(const std::string& where, const std::string& algorithms)> OnSha1;
};

struct tPlatform {
  WindowServices* Window = nullptr;                // message boxes, cursor, pending messages, shell "open"
  Clock* clock = nullptr;                          // the time of day, elapsed time and every wait
  RegistryStore* Machine = nullptr;                // HKEY_LOCAL_MACHINE
  RegistryStore* User = nullptr;                   // HKEY_CURRENT_USER
  EventLog* Events = nullptr;                      // the event log
  int iReadTimeoutMs = kDefaultReadTimeoutMs;      // bound of every wait on a device
  int64_t iMaxReplyBytes = kDefaultMaxReplyBytes;  // bound of the answer to one line
  int64_t iMaxCaptureBytes = kDefaultMaxCaptureBytes;  // a capture's file is cut there
  LinkCancel* Cancel = nullptr;                        // a stop that ends every wait on a device (and the
                                                       // waits between ticks and cycles) at once
  tTransport DefaultTransport = tTransport::tpTelnet;  // of a device text without "ssh://" or "telnet://"
  tSshSettings Ssh;                                    // host keys and the key to log in with, for SSH links
  LarkspanLib::RegionalSettings Regional;              // the user's date and time formats
};

}  // namespace Platform
