// DeviceLink: the link to a device's command line, over telnet (a plain TCP byte stream) or
// SSH (an encrypted channel with a terminal, to a device whose host key is verified).
//
// A blocking client with deadlines. The link is a byte stream: telnet option bytes the
// device sends are neither answered nor removed, every byte received is a character of the
// text that is searched. Lines sent end with CR LF. NewDeviceLink picks the transport from
// the device text ("ssh://", "telnet://", else the configured default); both share the
// buffering, the bounds and the stop below, and differ only in how bytes come and go.
//
// A device outside our control may send too slowly, too much or forever, so three things
// bound every link, whatever the device does:
//   - time: every wait (WaitForText, ReadOneChar, a send that cannot complete) is bounded by
//     the read time-out given at creation, and the deadline holds however much data keeps
//     arriving; a wait that runs out raises ELinkTimeout, whose message says what was
//     awaited, from which host:port, and that it timed out. The link stays open after a
//     time-out (a late answer is still received by the next wait);
//   - memory: the answer to one line (everything received after a SendLine, or after
//     OpenLink, until the next SendLine) may hold MaxReplyBytes; a wait that would take in
//     more raises ELinkOverflow, keeping at most that much (plus one piece of data);
//   - a stop: a link made with a LinkCancel ends its wait in progress at once when the
//     cancel is set, and refuses every later operation, with ELinkCancelled; it closes.
//
// Errors carry "host:port" and, where the operating system gave one, its message:
//   ELinkError       the link cannot be opened, or it broke (base of the five below)
//   ELinkClosed      the device closed the link, or the link is not open
//   ELinkTimeout     a wait ran out
//   ELinkOverflow    the answer to one line passed MaxReplyBytes
//   ELinkCancelled   a stop (LinkCancel::Set) ended the operation and closed the link
//   EHostKeyRefused  an SSH device's host key is not known (and the policy is strict) or
//                    differs from the recorded one; the text names the key's type, its
//                    SHA256 fingerprint and the command that trusts it
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/errors.h"

namespace Platform {

LARKSPAN_ERROR_CLASS(ELinkError, LarkspanLib::ELarkspanError);
LARKSPAN_ERROR_CLASS(ELinkClosed, ELinkError);
LARKSPAN_ERROR_CLASS(ELinkTimeout, ELinkError);
LARKSPAN_ERROR_CLASS(ELinkOverflow, ELinkError);
LARKSPAN_ERROR_CLASS(ELinkCancelled, ELinkError);
LARKSPAN_ERROR_CLASS(EHostKeyRefused, ELinkError);

// A stop for the waits on devices. Once Set, every wait of every link made with it ends at
// once with ELinkCancelled (the link closes), and so does every later operation on those
// links. Backed by an eventfd that the links' waits watch beside their socket. Set is
// async-signal-safe, so a signal handler may call it, as may any thread; it cannot be unset.
class LinkCancel {
 public:
  // Raises std::system_error when the eventfd cannot be made.
  LinkCancel();
  ~LinkCancel();
  LinkCancel(const LinkCancel&) = delete;
  LinkCancel& operator=(const LinkCancel&) = delete;

  void Set() noexcept;
  bool IsSet() const noexcept { return bSet.load(); }
  // Waits until Set or until waitMs have passed; true once set. Never raises.
  bool WaitFor(int64_t waitMs) const noexcept;
  // The eventfd: readable once Set (nothing ever reads it).
  int Fd() const noexcept { return iFd; }

 private:
  int iFd = -1;
  std::atomic<bool> bSet{false};
};

// A moment by which a caller's own run of waits on a link must end (a whole reply, a
// login's prompt, the answer to lines that switch something off), on the steady time that
// bounds every wait of a link: it runs out in real time, whatever the platform's clock shows.
class Deadline {
 public:
  explicit Deadline(int64_t ms) : tEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
  // Milliseconds left, rounded up; 0 once the deadline has passed.
  int MsLeft() const;

 private:
  std::chrono::steady_clock::time_point tEnd;
};

class DeviceLink {
 public:
  DeviceLink() = default;
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  virtual ~DeviceLink() = default;  // closes the link

  // The device's host name or address (without brackets and port) and its TCP port.
  virtual const std::string& Host() const = 0;
  virtual int Port() const = 0;
  // "host:port" as the link's errors name it (an IPv6 address in brackets).
  std::string Where() const;
  // The bound of every wait, in milliseconds.
  virtual int ReadTimeoutMs() const = 0;
  // What the answer to one line may hold, in bytes; the bound given at creation until a
  // caller that collects a stream rather than a reply (the packet debug capture) sets
  // another for the lines it sends next (values below 1 count as 1).
  virtual int64_t MaxReplyBytes() const = 0;
  virtual void SetMaxReplyBytes(int64_t bytes) = 0;

  // Resolves Host and connects within timeoutMs (resolving included; over SSH the key
  // exchange and the check of the device's host key too). Raises ELinkError (refused,
  // unreachable, unknown host, a device text that is not an address), EHostKeyRefused (then
  // nothing was sent after the key exchange), ELinkTimeout or ELinkCancelled; IsConnected is
  // false afterwards in those cases.
  virtual void OpenLink(int timeoutMs) = 0;
  // Whether the link logs in itself: over SSH the user and password (or a key) go into the
  // protocol, so the device's command line asks for no "Username" or "Password", and the
  // login calls Authenticate in their place. False for telnet.
  virtual bool LogsInItself() const { return false; }
  // On a link that logs in itself: logs in as `user` (the configured key, then the SSH
  // agent, then `password` by the methods "password" and "keyboard-interactive", every
  // prompt of the latter answered with it) and opens the device's command line (a session
  // channel with a terminal and an interactive shell), the whole bounded by the read
  // time-out. True when the device let the user in; false when it refused every way tried
  // (the link is then closed). Raises like a wait (ELinkClosed, ELinkError, ELinkTimeout,
  // ELinkCancelled), and ELinkError when the identity file cannot be read. On any other
  // link: true, nothing done.
  virtual bool Authenticate(const std::string& user, const std::string& password) {
    (void)user;
    (void)password;
    return true;
  }
  // True while the link is open: false before OpenLink, after a failed OpenLink, after
  // CloseLink, and once a read or send found the link closed or broken.
  virtual bool IsConnected() const = 0;
  // Sends text + CR LF; what the device sends from now on is the answer to this line (see
  // MaxReplyBytes). Raises ELinkClosed when the link is not open or the device closed it,
  // ELinkError when it broke, ELinkTimeout when the device takes nothing for the read
  // time-out, ELinkCancelled after a stop.
  virtual void SendLine(const std::string& text) = 0;
  // Reads until everything received and not yet consumed contains `text` (case-sensitive
  // substring); returns all of it, which may run past `text` to the end of the last piece
  // received, and consumes it. Only what arrived since the last look is searched (with the
  // overlap a text cut between two pieces needs), so a long answer costs its length once.
  // Raises ELinkClosed / ELinkError when the link closes or breaks first, ELinkTimeout when
  // the read time-out runs out (once it has, a device that keeps sending gets one more
  // look at what is there already, not another read), ELinkOverflow when the answer to the
  // last line passes MaxReplyBytes, ELinkCancelled after a stop; in those cases the text
  // received so far stays unconsumed (see TakeReceived).
  std::string WaitForText(const std::string& text) { return WaitForText(text, ReadTimeoutMs()); }
  // The same, bounded by waitMs when that is less than the read time-out (a caller that must
  // stop at a moment of its own passes the time left; 0 or less looks only at what has
  // been received already and at one piece that arrived, without waiting).
  virtual std::string WaitForText(const std::string& text, int waitMs) = 0;
  // Reads and consumes exactly one byte; a byte already received is taken without reading
  // or waiting (whatever waitMs says), so a caller reading byte by byte against a deadline
  // of its own looks at that deadline itself. Raises like WaitForText.
  char ReadOneChar() { return ReadOneChar(ReadTimeoutMs()); }
  virtual char ReadOneChar(int waitMs) = 0;
  // Returns and consumes the text received but not yet consumed, without reading or waiting
  // (what a failed wait had gathered). Never raises.
  virtual std::string TakeReceived() noexcept = 0;
  // Closes the link; closing a closed link does nothing. Never raises.
  virtual void CloseLink() noexcept = 0;
};

// The parts of a device text: "host", "host:port", "[v6addr]:port", "[v6addr]" or a bare
// IPv6 address, each with "ssh://" or "telnet://" in front or without (the scheme's letters
// in any case). The scheme names the transport, else `defaultTransport` does; the port is
// 22 for SSH and 23 for telnet when none is given. bValid is false (and sError says why) for
// another scheme, an empty host or a port that is not a number from 1 to 65535.
struct tDeviceAddress {
  std::string sHost;
  int iPort = 23;
  tTransport Transport = tTransport::tpTelnet;
  bool bValid = false;
  std::string sError;
};
tDeviceAddress ParseDeviceText(const std::string& deviceText,
                               tTransport defaultTransport = tTransport::tpTelnet);

// The device text without its scheme and the "//" after it ("ssh://sw1:2222" gives
// "sw1:2222"; a text without one is returned as it is). Names built from a device text (the
// traffic workbook's file and its day sheet) use it, so that a device has one name
// whichever transport reaches it; everything else keeps the text as typed.
std::string DeviceNameOf(const std::string& deviceText);

// "ssh://HOST[:PORT]" for an SSH device's address, the port left out when it is 22 (an IPv6
// address in brackets): the device text that trust-host takes.
std::string SshDeviceText(const tDeviceAddress& address);

// What bounds a new link, and how it reaches its device.
struct tLinkBounds {
  int iReadTimeoutMs = kDefaultReadTimeoutMs;          // every wait; values below 1 count as 1
  int64_t iMaxReplyBytes = kDefaultMaxReplyBytes;      // the answer to one line; below 1 counts as 1
  LinkCancel* Cancel = nullptr;                        // a stop that ends every wait; none when null
  tTransport DefaultTransport = tTransport::tpTelnet;  // of a device text without a scheme
  tSshSettings Ssh;                                    // host keys and login keys of SSH links
};

// What the platform bundle gives every link: its read time-out, reply bound and stop, its
// default transport and its SSH settings.
tLinkBounds LinkBoundsOf(const tPlatform& p);

// A new, unopened link to the device a text names (see ParseDeviceText), over the transport
// it names, bounded as given. Never raises: a text that does not name a device gives a link
// whose OpenLink raises ELinkError saying why.
std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, const tLinkBounds& bounds);
// The same with the default reply bound and no stop.
std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, int readTimeoutMs);

}  // namespace Platform
