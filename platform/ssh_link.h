// SSH devices' host keys: the known-hosts file they are checked against and the trust-host
// command's routine. The SSH link itself is made by NewDeviceLink (platform/device_link.h).
#pragma once

#include <string>

#include "platform/device_link.h"

namespace Platform {

// ~/.ssh/known_hosts of the user ($HOME's; /tmp's without one): the file ssh.known_hosts
// names unless it is configured, and the one an empty tSshSettings::sKnownHostsFile means.
std::string DefaultKnownHostsFile();

// What trust-host did with a device's host key.
enum class tHostKeyTrust {
  htKnown,     // the file holds the key already; nothing written
  htRecorded,  // the file held no key of the device: the key was added
  htReplaced,  // the file held another key of the device: its lines were taken out, the key added
  htRefused,   // the file holds another key of the device; nothing written
};

struct tHostKeyReport {
  tHostKeyTrust Trust = tHostKeyTrust::htRefused;
  std::string sWhere;           // "host:port"
  std::string sKeyType;         // e.g. "ssh-ed25519"
  std::string sFingerprint;     // "SHA256:" and the key's hash in base64
  std::string sKnownHostsFile;  // the file looked at (and written)
};

// larkspanctl trust-host: connects to the SSH device of `deviceText` ("ssh://HOST[:PORT]";
// a text without a scheme counts as SSH too) within timeoutMs, takes its host key from the
// key exchange and, unless bounds.Ssh's known-hosts file holds it already, records it there:
// a line "host key-type key" appended (the file made with mode 600 and its folder with 700
// when missing). When the file holds another key of the device, nothing is written unless
// `replace`: then the device's name is taken out of the lines naming it (ForgetKnownHost:
// a hashed line, or a line left without a name, goes; other names keep their key) and the
// key added. Nothing is sent to the device after the key exchange; the link is closed.
// Raises EHostKeyRefused when the file marks the key @revoked or names a certificate
// authority for the device (nothing written), and ELinkError and its other subclasses (the
// device cannot be reached, a telnet:// or malformed text, the file cannot be read whole or
// written).
tHostKeyReport TrustHostKey(const std::string& deviceText, const tLinkBounds& bounds, int timeoutMs,
                            bool replace);

}  // namespace Platform
