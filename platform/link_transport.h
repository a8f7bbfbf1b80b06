// Inside the platform layer: the byte stream under a DeviceLink. A link (device_link.cpp)
// keeps what was received, the bounds of its waits and the texts of its errors; a transport
// only moves bytes: over a TCP socket for telnet, over an SSH channel (ssh_link.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/device_link.h"

namespace Platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// Every operation may raise ELinkClosed (the device closed the stream), ELinkError (it broke;
// the message names the link's host:port and the reason) and ELinkCancelled (the link's
// stop was set; its message is the link's to make). After a raise the link closes the
// transport.
class LinkTransport {
 public:
  LinkTransport() = default;
  LinkTransport(const LinkTransport&) = delete;
  LinkTransport& operator=(const LinkTransport&) = delete;
  virtual ~LinkTransport() = default;  // closes

  // Opens the stream to `addr` by `deadline` (timeoutMs for the messages). Also raises
  // ELinkTimeout, EHostKeyRefused.
  virtual void Open(const tDeviceAddress& addr, SteadyTime deadline, int timeoutMs) = 0;
  // Writes all of `bytes` by `deadline`; false when the deadline came first.
  virtual bool Write(std::string_view bytes, SteadyTime deadline) = 0;
  // Reads what comes next, at most `size` bytes, into `buffer`, waiting until `deadline`;
  // the number of bytes read, 0 when none came by then. Once the deadline has passed it
  // takes only what has arrived already, without waiting.
  virtual size_t ReadSome(char* buffer, size_t size, SteadyTime deadline) = 0;
  // Closes the stream; closing a closed one does nothing. Never raises.
  virtual void Close() noexcept = 0;

  // See DeviceLink::LogsInItself and Authenticate (bounded by `deadline`, readTimeoutMs for
  // the messages).
  virtual bool LogsInItself() const { return false; }
  virtual bool Authenticate(const std::string& user, const std::string& password, SteadyTime deadline,
                            int readTimeoutMs) {
    (void)user, (void)password, (void)deadline, (void)readTimeoutMs;
    return true;
  }
};

// A transport over TCP (the telnet link's), for the link to `where` ("host:port"), watching
// `cancel` (none when null) in its waits.
std::unique_ptr<LinkTransport> NewTcpTransport(const std::string& where, LinkCancel* cancel);

// A transport over SSH with `ssh`'s host keys and login key (ssh_link.cpp).
std::unique_ptr<LinkTransport> NewSshTransport(const std::string& where, LinkCancel* cancel,
                                               const tSshSettings& ssh);

// Connects to `addr` over TCP as the telnet transport does (the name resolved on a thread of
// its own, the whole bounded by `deadline`, the stop watched) and hands over the socket: a
// connected descriptor in non-blocking mode, the caller's to close. Raises ELinkError,
// ELinkTimeout (naming timeoutMs) and ELinkCancelled with the link's texts.
int ConnectTcp(const tDeviceAddress& addr, const std::string& where, SteadyTime deadline, int timeoutMs,
               LinkCancel* cancel);

// "host:port" as a link's errors name it (an IPv6 address in brackets).
std::string HostPort(const std::string& host, int port);

// "<what> cancelled: a stop closed the link", the text of every ELinkCancelled.
std::string CancelledText(const std::string& what);

}  // namespace Platform
