// The algorithms an SSH link offers its device, beyond the modern ones every link offers:
// the older ones (SHA-1 key exchanges, ssh-rsa host keys, CBC ciphers, hmac-sha1) for every
// device with ssh.legacy_algorithms, or per device from the Host blocks of an OpenSSH client
// configuration (ssh.config_file); what a key exchange that found no common algorithm
// says; and the journal's word on a link that uses SHA-1.
//
// Of the OpenSSH client configuration only KexAlgorithms, HostKeyAlgorithms, Ciphers and
// MACs are read. Nothing there touches how host keys are checked: StrictHostKeyChecking,
// UserKnownHostsFile, GlobalKnownHostsFile, ProxyCommand, LocalCommand and every other
// keyword are ignored (ssh.known_hosts and ssh.host_key_policy stand), and Include and
// Match are not followed.
#pragma once

#include <functional>
#include <string>

#include "platform/event_log.h"
#include "platform/platform.h"

struct ssh_session_struct;  // libssh's session (ssh_session)

namespace Platform {

// The algorithm lists of OpenSSH's four keywords, comma-separated.
struct tSshAlgorithms {
  std::string sKex;       // KexAlgorithms
  std::string sHostKeys;  // HostKeyAlgorithms
  std::string sCiphers;   // Ciphers
  std::string sMacs;      // MACs
};

// The four keywords as the Host blocks of the OpenSSH client configuration `fileName` give
// them for `host` (the device's host as typed, matched case-insensitively against each
// block's patterns: "*" and "?" wildcards, "!" to exclude), the first value of each keyword
// winning as in OpenSSH; lines before the first Host line apply to every host, "Match all"
// too, any other Match block to none. Values are as written ("+a,b", "-a", "^a", "a,b"); empty
// when no block gives the keyword. A file that does not exist gives none. Raises ELinkError
// naming the file when it exists but cannot be read.
tSshAlgorithms ReadSshConfigAlgorithms(const std::string& fileName, const std::string& host);

// What a link to `host` offers, per keyword: the modern defaults, the older algorithms after
// them when `ssh.bLegacyAlgorithms`, then the Host blocks' value applied as OpenSSH applies
// it: "+list" appended, "-list" taken out, "^list" put first, any other list in place of
// it (wildcards match the algorithms Larkspan knows). Empty for a keyword that is left at the
// defaults. Raises ELinkError as ReadSshConfigAlgorithms.
tSshAlgorithms SshAlgorithmsFor(const tSshSettings& ssh, const std::string& host);

// Sets the lists of SshAlgorithmsFor on a session (before its key exchange). Raises
// ELinkError naming the keyword, and where the value came from, when libssh takes none of a
// list's algorithms.
void ApplySshAlgorithms(ssh_session_struct* session, const tSshSettings& ssh, const std::string& host,
                        const std::string& where);

// The message of a key exchange with `where` that found no algorithm the device and the link
// share, from libssh's `error` ("kex error : no match for method ...: server [...], client
// [...]"): what the device offered and, when the older algorithms allow it, the two settings
// that do; "" for any other error.
std::string KexFailureText(const std::string& where, const std::string& error, const tSshSettings& ssh);

// The SHA-1 algorithms among a link's negotiated ones ("key exchange diffie-hellman-group14-sha1,
// host key ssh-rsa, MAC hmac-sha1"); "" when it uses none.
std::string Sha1Algorithms(const std::string& kex, const std::string& hostKey, const std::string& macIn,
                           const std::string& macOut);

// While one exists, the key exchange of this thread's SSH sessions tells it the key exchange
// method and host key algorithm it negotiated (libssh names the latter, and for some key
// exchanges the former, only in its log; nothing else is taken from there).
class SshNegotiationLog {
 public:
  SshNegotiationLog();
  ~SshNegotiationLog();
  SshNegotiationLog(const SshNegotiationLog&) = delete;
  SshNegotiationLog& operator=(const SshNegotiationLog&) = delete;

  // The negotiated host key algorithm ("ssh-rsa", "rsa-sha2-512"); "" until known.
  const std::string& HostKeyAlgorithm() const { return sHostKey; }
  // The negotiated key exchange method; "" until known.
  const std::string& KexAlgorithm() const { return sKex; }

 private:
  static void OnLog(int priority, const char* function, const char* text, void* data);
  SshNegotiationLog* outer;
  std::string sKex;
  std::string sHostKey;
};

// The journal's event of a link that uses SHA-1 (a warning, source "Larkspan").
inline constexpr uint32_t kEventSshSha1 = 300;

// A tSshSettings::OnSha1 that writes one warning into `events` for each device ("host:port")
// the first time a link to it uses SHA-1 ("The SSH link to <where> uses SHA-1 (<algorithms>):
// ..."), and nothing for later links; an entry that cannot be written is dropped. `events`
// must outlive every copy.
std::function<void(const std::string& where, const std::string& algorithms)> Sha1Journal(EventLog& events);

}  // namespace Platform
