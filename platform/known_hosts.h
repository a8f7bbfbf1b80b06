// Known-hosts files in OpenSSH's format, read by our own code: the whole file whatever its
// size, every line on its own (a bad line is skipped with a warning, never the rest of the
// file), hashed entries ("|1|salt|hash"), patterns with wildcards and negations ("!host"),
// and the markers "@revoked" and "@cert-authority".
//
// A host is named as OpenSSH names it: its name in lower case, "[host]:port" for a port other
// than 22 (KnownHostName in ssh_link.cpp builds it). Keys are compared as their blobs, the
// bytes the base64 of a line stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Platform {

// Where a known-hosts file stands on a host's key.
enum class tKnownHostState {
  khUnknown,        // no line names the host (or there is no file)
  khKnown,          // a line names the host with this key
  khChanged,        // lines name the host, with other keys only
  khRevoked,        // a "@revoked" line naming the host holds this key
  khCertAuthority,  // no line holds the key, and a "@cert-authority" line names the host
};

struct tKnownHostCheck {
  tKnownHostState State = tKnownHostState::khUnknown;
  // One text per line skipped, "FILE line N: why" (the line itself is not shown: it may be
  // binary noise); after kMaxKnownHostsWarnings of them one more says how many followed.
  std::vector<std::string> Warnings;
};

inline constexpr size_t kMaxKnownHostsWarnings = 10;

// The whole content of a known-hosts file; nullopt when it does not exist. Raises ELinkError
// when it cannot be read whole: "The known-hosts file F is a folder", "... is not a regular
// file", "Cannot read the known-hosts file F: <the system's reason>".
std::optional<std::string> ReadKnownHostsFile(const std::string& fileName);

// Checks the key `keyBlob` of `hostName` against the file's text (`fileName` only names it in
// warnings). A "@revoked" line counts before everything else; a line holding the key before
// a "@cert-authority" line (certificates are not supported) and before other keys of the host.
tKnownHostCheck CheckKnownHost(const std::string& text, const std::string& fileName,
                               const std::string& hostName, const std::string& keyBlob);

// The text without `hostName`: a hashed line naming it is taken out; in a line of plain
// names the host's own name is taken out of the list ("a,b KEY" keeps "b KEY"), and the line
// only when no name is left. Wildcard and negated patterns, marker lines, comments, lines
// skipped as bad and other hosts' lines stay as they are.
std::string ForgetKnownHost(const std::string& text, const std::string& hostName);

// The bytes of a base64 text (RFC 4648, "=" padding optional); nullopt for any other character.
std::optional<std::string> DecodeBase64(const std::string& text);

// Whether a host's name matches an OpenSSH pattern ("*" any run of characters, "?" any one),
// letters in any case.
bool MatchesHostPattern(const std::string& hostName, const std::string& pattern);

}  // namespace Platform
