// DeviceLink: the TCP link to a device's command line (telnet port, plain byte stream).
//
// A blocking client with deadlines. The link is a plain byte stream: telnet option bytes the
// device sends are neither answered nor removed, every byte received is a character of the
// text that is searched. Lines sent end with CR LF.
//
// Every wait (WaitForText, ReadOneChar, a send that cannot complete) is bounded by the read
// time-out given at creation; a wait that runs out raises ELinkTimeout, whose message says
// what was awaited, from which host:port, and that it timed out. The link stays open after a
// time-out (a late answer is still received by the next wait).
//
// Errors carry "host:port" and, where the operating system gave one, its message:
//   ELinkError    the link cannot be opened, or it broke (base of the two below)
//   ELinkClosed   the device closed the link, or the link is not open
//   ELinkTimeout  a wait ran out
#pragma once

#include <memory>
#include <string>

#include "support/errors.h"

namespace Platform {

LARKSPAN_ERROR_CLASS(ELinkError, LarkspanLib::ELarkspanError);
LARKSPAN_ERROR_CLASS(ELinkClosed, ELinkError);
LARKSPAN_ERROR_CLASS(ELinkTimeout, ELinkError);

class DeviceLink {
 public:
  DeviceLink() = default;
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  virtual ~DeviceLink() = default;  // closes the link

  // The device's host name or address (without brackets and port) and its TCP port.
  virtual const std::string& Host() const = 0;
  virtual int Port() const = 0;
  // The bound of every wait, in milliseconds.
  virtual int ReadTimeoutMs() const = 0;

  // Resolves Host and connects within timeoutMs (resolving included). Raises ELinkError
  // (refused, unreachable, unknown host, a device text that is not an address) or
  // ELinkTimeout; IsConnected is false afterwards in those cases.
  virtual void OpenLink(int timeoutMs) = 0;
  // True while the link is open: false before OpenLink, after a failed OpenLink, after
  // CloseLink, and once a read or send found the link closed or broken.
  virtual bool IsConnected() const = 0;
  // Sends text + CR LF. Raises ELinkClosed when the link is not open or the device closed
  // it, ELinkError when it broke, ELinkTimeout when the device takes nothing for the read
  // time-out.
  virtual void SendLine(const std::string& text) = 0;
  // Reads until everything received and not yet consumed contains `text` (case-sensitive
  // substring); returns all of it, which may run past `text` to the end of the last piece
  // received, and consumes it. Raises ELinkClosed / ELinkError when the link closes or
  // breaks first, ELinkTimeout when the read time-out runs out; in those cases the text
  // received so far stays unconsumed (see TakeReceived).
  std::string WaitForText(const std::string& text) { return WaitForText(text, ReadTimeoutMs()); }
  // The same, bounded by waitMs when that is less than the read time-out (a caller that must
  // stop at a moment of its own passes the time left; 0 or less looks only at what has
  // been received already and at what arrived without waiting).
  virtual std::string WaitForText(const std::string& text, int waitMs) = 0;
  // Reads and consumes exactly one byte. Raises like WaitForText.
  char ReadOneChar() { return ReadOneChar(ReadTimeoutMs()); }
  virtual char ReadOneChar(int waitMs) = 0;
  // Returns and consumes the text received but not yet consumed, without reading or waiting
  // (what a failed wait had gathered). Never raises.
  virtual std::string TakeReceived() noexcept = 0;
  // Closes the link; closing a closed link does nothing. Never raises.
  virtual void CloseLink() noexcept = 0;
};

// The parts of a device text: "host", "host:port", "[v6addr]:port", "[v6addr]" or a bare
// IPv6 address; the port is 23 when none is given. bValid is false (and sError says why)
// for an empty host or a port that is not a number from 1 to 65535.
struct tDeviceAddress {
  std::string sHost;
  int iPort = 23;
  bool bValid = false;
  std::string sError;
};
tDeviceAddress ParseDeviceText(const std::string& deviceText);

// A new, unopened link to the device a text names (see ParseDeviceText), whose waits are
// bounded by readTimeoutMs (values below 1 count as 1). Never raises: a text that does not
// name a device gives a link whose OpenLink raises ELinkError saying why.
std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, int readTimeoutMs);

}  // namespace Platform
