// What the files of the simulated switch share inside (not for its users): the end of a
// conversation, the text helpers of the session, the command table and the replies, and
// the listening socket of the telnet and the SSH server.
#pragma once

#include <string>

namespace SimInternal {

// Unwinds a session's thread when its conversation ends (closed by either side, a fault,
// or the device stopping).
struct tSessionEnd {};

// Each LF not preceded by CR becomes CR LF.
std::string WithCrLf(const std::string& text);

// True when `typed` is a non-empty start of `keyword`, case ignored (a command word, an
// interface type).
bool IsPrefixOf(const std::string& typed, const std::string& keyword);

// A listening TCP socket on host:port (port 0: a free one, written into boundPort).
// Raises std::runtime_error naming the address and the reason.
int Listen(const std::string& host, int port, int& boundPort);

// "host:port", an IPv6 address in brackets.
std::string HostPort(const std::string& host, int port);

}  // namespace SimInternal
