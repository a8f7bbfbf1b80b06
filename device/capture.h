// The IP packet debug capture: a fresh link to a device, its packet debug output collected
// for a while into a new temporary text file, which is then opened.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace Platform {
class DeviceLink;
class WindowServices;
}  // namespace Platform

namespace Cisco {

// How long the window's "debug IP packet" collects.
constexpr int kCaptureSeconds = 60;

// "Will collect IP data for <seconds> seconds".
std::string CaptureMessage(int seconds);

// The line that ends a capture text cut at its bound of `maxBytes` bytes:
// "--- the capture was cut here: it reached its limit of <maxBytes> bytes ---".
std::string CaptureCutNote(int64_t maxBytes);

// "debug IP packet": collects `seconds` of the device's IP packet debug output.
//   - shows CaptureMessage(seconds) and goes on when it is closed; busy cursor;
//   - opens a link to `device` (host, host:port, [v6]:port; waits bounded by
//     p.iReadTimeoutMs, stopped by p.Cancel, the answer to a line by p.iMaxReplyBytes; the
//     debug output, one long answer to "debug ip packet", by the larger of that and
//     p.iMaxCaptureBytes) within 5000 ms; a failure to connect is not raised: the end time is
//     noted (p.clock->Now() + seconds) and, the link not being open, the message
//     "Failed to connect to " + host is shown; result "";
//   - LoginToDevice with user and password; a result below 1 ends silently; result "";
//   - sends an empty line and takes the answer up to "#" as the prompt text; sends
//     "term mon" and waits for the prompt text again: the text received so far starts the
//     capture text; sends "debug ip packet";
//   - while p.clock->Now() is before the end time (the clock is read before each wait):
//     waits for a CR, bounded by the time left (and the read time-out), appends what came
//     and lets p.Window->ProcessMessages() run. A wait that runs out is no failure (a
//     quiet device): the clock decides, so the collection ends at the end time; the start
//     of a line received by then is part of the capture. Once the capture text holds
//     p.iMaxCaptureBytes (or the link's bound on the answer is passed) the collection ends
//     early: the text is cut at p.iMaxCaptureBytes and CR LF + CaptureCutNote follow it;
//   - sends "no debug ip packet" and "terminal no monitor" and waits briefly for their
//     answers, so that the device does not go on debugging after the link is gone;
//   - closes the link and writes the capture text + CR LF into a new temporary ".txt" file
//     (OpenTextInTempFile, which has p.Window open it). Result: its name.
// A failure of the link after the login (the device closes it, it breaks, a wait for the
// prompt text times out) or of writing the file is raised (ELinkError and its subclasses,
// EInOutError): nothing collected is written. Once "debug ip packet" was sent, the two lines
// that switch it off are sent on that way out too, their own failures ignored. The link is
// closed and the arrow cursor set on every way out.
std::string cmdDebugIPPacketClick(Platform::tPlatform& p, const std::string& device, const std::string& user,
                                  const std::string& password, int seconds = kCaptureSeconds);

// The same on a link that the caller made (not yet opened; it stays the caller's, who frees
// it): everything above from the message on, the link opened here. For a caller that brings
// a link of another kind; cmdDebugIPPacketClick is this on Platform::NewDeviceLink(device).
std::string DebugIPPacketOverLink(Platform::tPlatform& p, Platform::DeviceLink& link, const std::string& user,
                                  const std::string& password, int seconds = kCaptureSeconds);

// Writes `text` followed by one CR LF into a new temporary ".txt" file (mode 0600; see
// LarkspanLib::MakeTempFileName), then asks the window services to open it with the
// desktop's viewer. Returns the file name. Raises EInOutError when the file cannot be
// created or written (nothing is opened then).
std::string OpenTextInTempFile(Platform::WindowServices& window, const std::string& text);

}  // namespace Cisco
