// What the files of the simulated switch share inside (not for its users): the end of a
// conversation, and the text helpers of the session, the command table and the replies.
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

}  // namespace SimInternal
