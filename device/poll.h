// The poll of one monitor slot, and the one-off reading of an interface's status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/cisco.h"
#include "platform/platform.h"

namespace Cisco {

// The text shown when a login is refused:
// "Failed to authenticate to '<host>' as '<user>' [iRC=<iRC>]".
std::string AuthFailedMessage(const std::string& host, const std::string& user, int iRC);

// One poll of Settings::Slots[N] (N 1 to Settings::kMaxSlot; anything else raises
// std::out_of_range):
//   - dtLastPolled takes p.clock->Now() before anything else;
//   - a link to sDevice (bounded by p.iReadTimeoutMs) is opened within 5000 ms and logged
//     into with sUser and sPassword;
//   - a refused login (result below 1) shows AuthFailedMessage through p.Window and leaves
//     the counters and the description alone;
//   - otherwise the interface's status is read (GetInterfaceAttributes of sInterface), the
//     arrow cursor is set, and the counters move along: iBytesInPrev takes iBytesIn,
//     iBytesIn the parsed input counter, iBytesOutPrev takes iBytesOut, iBytesOut the
//     parsed output counter; sDescription takes the parsed description. bValid and sTrace
//     are not looked at: a failed parse moves 0 in for what it did not reach.
// A link that cannot be opened or fails ends the poll without a message (dtLastPolled is
// still set). The link is closed at the end; nothing is sent to leave the command line.
// When `parsed` is given, it receives the poll's own parsed record, so that a caller can
// tell a reading from a failure (the poll itself never looks at it): the record as
// GetInterfaceAttributes left it, its sTrace completed from the login's (CompleteTrace);
// when the link could not be opened, bValid false and sTrace "<message> (<class>)";
// untouched when the login was refused.
// When `login` is given, it receives where the login's link failed (see LoginToDevice).
void PollSlot(Platform::tPlatform& p, int N, tIntfAttributes* parsed = nullptr, tLoginTrace* login = nullptr);

// "Get Description from device": PollSlot of the slot whose number cmbIDText holds.
// Raises EConvertError for a text that is not a slot number.
void cmdGetDescriptionFromDeviceClick(Platform::tPlatform& p, const std::string& cmbIDText);

// Reads an interface's status from a device named by a device text (host, host:port,
// [v6]:port): opens the link (bounded by LinkBoundsOf(p)) within 5000 ms, logs in, and
// when the login succeeded fills attrs with GetInterfaceAttributes and CompleteTrace.
// Result: the login's result code (attrs untouched when it is below 1). When `login` is
// given, it receives where the login's link failed (see LoginToDevice). Raises ELinkError
// and its subclasses when the link cannot be opened.
int ReadInterfaceStatus(Platform::tPlatform& p, const std::string& device, const std::string& intf,
                        const std::string& user, const std::string& password, tIntfAttributes& attrs,
                        tLoginTrace* login = nullptr);

// One session for several interfaces of one device: opens the link and logs in as
// ReadInterfaceStatus does, then reads the interfaces in order (GetInterfaceAttributes,
// CompleteTrace), handing each record to onRead(index, attrs) as soon as it is parsed. A
// read that leaves the session unusable (the link failed: closed, timed out, flooded,
// stopped) ends the session there: the interfaces after it are not read and onRead is not
// called for them. A device's own error ("% Invalid input") or a counter that does not
// convert fails that interface only. Result: the login's result code (nothing read when it
// is below 1). Raises ELinkError and its subclasses when the link cannot be opened.
int ReadInterfacesStatus(Platform::tPlatform& p, const std::string& device,
                         const std::vector<std::string>& intfs, const std::string& user,
                         const std::string& password,
                         const std::function<void(size_t, tIntfAttributes&)>& onRead,
                         tLoginTrace* login = nullptr);

// A parse that failed without a trace of its own (the link was no longer open when it
// began, because it failed during the set-up that follows a login) takes the login's
// trace, so that a failure always says where it happened: attrs.sTrace := login.sTrace
// when attrs is not valid and its sTrace is empty. Nothing else changes.
void CompleteTrace(tIntfAttributes& attrs, const tLoginTrace& login);

}  // namespace Cisco
