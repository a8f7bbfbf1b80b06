// The SSH transport of a device link, on libssh: a TCP connection made as telnet's is, the
// key exchange and the check of the device's host key against the known-hosts file, the
// login, and a session channel with a terminal and a shell that carries the command line.
//
// The session runs in libssh's non-blocking mode: each call that must wait for the device
// answers "again", and the transport waits on the socket itself, beside the link's stop,
// until the deadline of the operation. So every wait is bounded and a stop ends it at once,
// as on a telnet link.
#include "platform/ssh_link.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include "platform/known_hosts.h"
#include "platform/link_transport.h"
#include "platform/ssh_config.h"
#include "support/errors.h"
#include "support/files.h"

namespace Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How many rounds of questions a keyboard-interactive login may ask before it counts as
// refused: a device asks one or two; one that keeps asking is not let to go on forever.
constexpr int kMaxKeyboardRounds = 8;

struct tKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using TKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, tKeyFree>;

std::string KnownHostsFileOf(const tSshSettings& ssh) {
  return ssh.sKnownHostsFile.empty() ? DefaultKnownHostsFile() : ssh.sKnownHostsFile;
}

// The name a known-hosts file gives the device: the host in lower case, "[host]:port" for a
// port other than 22 (as OpenSSH writes it, and libssh looks it up).
std::string KnownHostName(const tDeviceAddress& addr) {
  std::string host = addr.sHost;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return addr.iPort == 22 ? host : "[" + host + "]:" + std::to_string(addr.iPort);
}

// The device's host key as the messages show it.
struct tHostKey {
  std::string sType;         // "ssh-ed25519"
  std::string sFingerprint;  // "SHA256:..."
  std::string sBase64;       // the key as a known-hosts line holds it
};

class SshTransport final : public LinkTransport {
 public:
  SshTransport(const std::string& where, LinkCancel* stop, const tSshSettings& ssh)
      : sWhere(where), cancel(stop), settings(ssh), sKnownHostsFile(KnownHostsFileOf(ssh)) {}
  ~SshTransport() override { Close(); }

  bool LogsInItself() const override { return true; }

  void Open(const tDeviceAddress& addr, SteadyTime deadline, int timeoutMs) override {
    Connect(addr, deadline, timeoutMs);
    VerifyHostKey(addr);
    TellSha1();
  }

  bool Authenticate(const std::string& user, const std::string& password, SteadyTime deadline,
                    int readTimeoutMs) override {
    Connected();
    const std::string doing = "Logging in to " + sWhere;
    if (!user.empty() && ssh_options_set(session, SSH_OPTIONS_USER, user.c_str()) != SSH_OK) Failed(doing);
    const auto login = [&](auto op) {
      const int rc = Drive(SSH_AUTH_AGAIN, deadline, doing, readTimeoutMs, op);
      if (rc == SSH_AUTH_ERROR) Failed(doing);
      return rc == SSH_AUTH_SUCCESS;
    };
    // "none" first: a device that wants no login says so, any other names its methods.
    bool bIn = login([&] { return ssh_userauth_none(session, nullptr); });
    const auto offers = [&](int method) {
      return !bIn && (ssh_userauth_list(session, nullptr) & method) != 0;
    };
    if (offers(SSH_AUTH_METHOD_PUBLICKEY) && !settings.sIdentityFile.empty()) {
      TKey key = LoadIdentity();
      bIn = login([&] { return ssh_userauth_publickey(session, nullptr, key.get()); });
    }
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    if (offers(SSH_AUTH_METHOD_PUBLICKEY) && agent && *agent) {
      // An agent that cannot be reached only leaves its keys untried.
      const int rc = Drive(SSH_AUTH_AGAIN, deadline, doing, readTimeoutMs,
                           [&] { return ssh_userauth_agent(session, nullptr); });
      if (rc == SSH_AUTH_ERROR && !ssh_is_connected(session)) Failed(doing);
      bIn = rc == SSH_AUTH_SUCCESS;
    }
    if (offers(SSH_AUTH_METHOD_PASSWORD))
      bIn = login([&] { return ssh_userauth_password(session, nullptr, password.c_str()); });
    if (offers(SSH_AUTH_METHOD_INTERACTIVE)) {
      for (int round = 0; round < kMaxKeyboardRounds && !bIn; ++round) {
        const int rc = Drive(SSH_AUTH_AGAIN, deadline, doing, readTimeoutMs,
                             [&] { return ssh_userauth_kbdint(session, nullptr, nullptr); });
        if (rc != SSH_AUTH_INFO) {
          if (rc == SSH_AUTH_ERROR) Failed(doing);
          bIn = rc == SSH_AUTH_SUCCESS;
          break;
        }
        // A question asked with its answer hidden wants the password; one shown as typed
        // asks for something else: the user name.
        for (int i = 0; i < ssh_userauth_kbdint_getnprompts(session); ++i) {
          char echo = 0;
          ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
          ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i),
                                        echo ? user.c_str() : password.c_str());
        }
      }
    }
    if (!bIn) return false;
    OpenShell(deadline, readTimeoutMs);
    return true;
  }

  bool Write(std::string_view bytes, SteadyTime deadline) override {
    Connected(true);
    size_t done = 0;
    while (done < bytes.size()) {
      const int n =
          ssh_channel_write(channel, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
      if (n < 0) ChannelFailed("Sending to");
      done += static_cast<size_t>(n);
      // Nothing more fits the device's window until it grows.
      if (done < bytes.size() && !WaitSocket(deadline)) return false;
    }
    for (;;) {
      const int rc = ssh_blocking_flush(session, 0);
      if (rc == SSH_OK) return true;
      if (rc == SSH_ERROR) ChannelFailed("Sending to");
      if (!WaitSocket(deadline)) return false;
    }
  }

  size_t ReadSome(char* buffer, size_t size, SteadyTime deadline) override {
    if (!session || !channel) Connected(true);
    for (;;) {
      if (!sArrived.empty()) return TakeArrived(buffer, size);
      // Whatever the socket holds goes through libssh now, and its channel data into
      // sArrived (ChannelData).
      const int rc = ssh_channel_poll(channel, 0);
      if (!sArrived.empty()) return TakeArrived(buffer, size);
      if (rc == SSH_EOF || ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
        throw ELinkClosed("Connection closed by " + sWhere);
      if (rc == SSH_ERROR) ChannelFailed("Reading from");
      if (SteadyClock::now() >= deadline || !WaitSocket(deadline)) {
        // One more look at what came with the deadline, without waiting.
        ssh_channel_poll(channel, 0);
        return TakeArrived(buffer, size);
      }
    }
  }

  void Close() noexcept override { Disconnect(false); }

  // The TCP connection and the key exchange, bounded by `deadline`; the host key is not
  // looked at yet.
  void Connect(const tDeviceAddress& addr, SteadyTime deadline, int timeoutMs) {
    Close();
    sHostName = KnownHostName(addr);
    iFd = ConnectTcp(addr, sWhere, deadline, timeoutMs, cancel);
    session = ssh_new();
    if (!session) {
      Disconnect(true);
      throw ELinkError("Cannot start an SSH session with " + sWhere);
    }
    const int verbosity = SSH_LOG_NOLOG;
    const bool processConfig = false;
    const unsigned port = static_cast<unsigned>(addr.iPort);
    // The user's and the system's OpenSSH configuration and the system's known hosts are
    // left out: what a link does is what Larkspan's configuration says.
    const bool bSet = ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == SSH_OK &&
                      ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) == SSH_OK &&
                      ssh_options_set(session, SSH_OPTIONS_HOST, addr.sHost.c_str()) == SSH_OK &&
                      ssh_options_set(session, SSH_OPTIONS_PORT, &port) == SSH_OK &&
                      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, sKnownHostsFile.c_str()) == SSH_OK &&
                      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK;
    if (!bSet) Failed("Setting up SSH for " + sWhere);
    try {
      ApplySshAlgorithms(session, settings, addr.sHost, sWhere);
    } catch (const ELinkError&) {
      Disconnect(true);
      throw;
    }
    // The socket stays ours to close (see Disconnect).
    ssh_options_set(session, SSH_OPTIONS_FD, &iFd);
    ssh_set_blocking(session, 0);
    const std::string doing = "Key exchange with " + sWhere;
    SshNegotiationLog negotiation;
    if (Drive(SSH_AGAIN, deadline, doing, timeoutMs, [&] { return ssh_connect(session); }) != SSH_OK) {
      const std::string noMatch = KexFailureText(sWhere, ssh_get_error(session), settings);
      if (noMatch.empty()) Failed(doing);
      Disconnect(true);
      throw ELinkError(noMatch);
    }
    sKexAlgorithm = negotiation.KexAlgorithm();
    sHostKeyAlgorithm = negotiation.HostKeyAlgorithm();
  }

  tHostKey HostKey() {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) Failed("Reading the host key of " + sWhere);
    TKey key(raw);
    tHostKey shown;
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    shown.sType = type ? type : "unknown";
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
      Failed("Reading the host key of " + sWhere);
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (!text) Failed("Reading the host key of " + sWhere);
    shown.sFingerprint = text;
    ssh_string_free_char(text);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK)
      Failed("Reading the host key of " + sWhere);
    shown.sBase64 = base64;
    ssh_string_free_char(base64);
    return shown;
  }

  // Where the known-hosts file stands on the device's key, read by our own reader: the
  // whole file, every line (libssh's stops at a size and at some bad lines, and knows
  // neither markers nor negations). A line skipped as bad is warned of on stderr. Raises
  // ELinkError, the session closed, when the file cannot be read whole.
  tKnownHostState KnownState() {
    const tHostKey key = HostKey();
    std::optional<std::string> text;
    try {
      text = ReadKnownHostsFile(sKnownHostsFile);
    } catch (const ELinkError& e) {
      Disconnect(true);
      throw ELinkError("Cannot check the host key of " + sWhere + ": " + e.what());
    }
    const tKnownHostCheck check =
        CheckKnownHost(text.value_or(""), sKnownHostsFile, sHostName, DecodeBase64(key.sBase64).value_or(""));
    for (const std::string& warning : check.Warnings) std::cerr << "Warning: " << warning << "\n";
    return check.State;
  }

  // Appends the device's key to the known-hosts file, as "NAME TYPE KEY".
  void RecordHostKey() {
    const tHostKey key = HostKey();
    const std::string line = sHostName + " " + key.sType + " " + key.sBase64 + "\n";
    const std::string folder = sKnownHostsFile.substr(0, sKnownHostsFile.find_last_of('/') + 1);
    if (!folder.empty()) LarkspanLib::ForceFolders(folder, 0700);
    try {
      // Sessions to many devices at once learn keys at once: one appends at a time, so that
      // the look at the file's last line and the append stay together.
      static std::mutex appending;
      std::lock_guard<std::mutex> lock(appending);
      // A file whose last line has no line end gets one first.
      const std::string old = ReadKnownHostsFile(sKnownHostsFile).value_or("");
      LarkspanLib::FileWriter file(sKnownHostsFile, LarkspanLib::tWriteMode::wmAppend, 0600);
      if (!old.empty() && old.back() != '\n') file.Write("\n");
      file.Write(line);
      file.Commit();
    } catch (const std::exception& e) {
      throw ELinkError("Cannot record the host key of " + sWhere + ": " + e.what());
    }
  }

  // Closes the session and its socket; `silent`: without a word to the device (a refused
  // host gets nothing after the key exchange).
  void Disconnect(bool silent) noexcept {
    sArrived.clear();
    if (channel) {
      if (!silent) ssh_channel_close(channel);
      ssh_channel_free(channel);
      channel = nullptr;
    }
    if (session) {
      if (!silent) ssh_disconnect(session);
      // libssh closes the socket in ssh_free while the session still holds it (a silent end,
      // a failed start), but ssh_disconnect lets go of one given by SSH_OPTIONS_FD without
      // closing it. So it is closed exactly once: a second close could hit a descriptor
      // another thread has opened since.
      if (iFd >= 0 && ssh_get_fd(session) == iFd) iFd = -1;
      ssh_free(session);
      session = nullptr;
    }
    if (iFd >= 0) {
      ::close(iFd);
      iFd = -1;
    }
  }

  const std::string& KnownHostsFile() const { return sKnownHostsFile; }

  // Raises EHostKeyRefused for a key that a marker line of the file refuses.
  void RefuseMarked(tKnownHostState state, const tHostKey& key) const {
    if (state == tKnownHostState::khRevoked)
      throw EHostKeyRefused("The host key of " + sWhere + " is revoked: " + key.sType + " " +
                            key.sFingerprint + " is marked @revoked in " + sKnownHostsFile +
                            "; it is refused");
    if (state == tKnownHostState::khCertAuthority)
      throw EHostKeyRefused("The host key of " + sWhere + " cannot be checked: " + sKnownHostsFile +
                            " names a certificate authority (@cert-authority) for the device, which is not "
                            "supported; record the device's own key " +
                            key.sType + " " + key.sFingerprint + " if it is the right one");
  }

 private:
  // Tells settings.OnSha1 what of SHA-1 the link uses, if any.
  void TellSha1() {
    if (!settings.OnSha1) return;
    const char* kex = sKexAlgorithm.empty() ? ssh_get_kex_algo(session) : sKexAlgorithm.c_str();
    const char* macIn = ssh_get_hmac_in(session);
    const char* macOut = ssh_get_hmac_out(session);
    const std::string uses =
        Sha1Algorithms(kex ? kex : "", sHostKeyAlgorithm, macIn ? macIn : "", macOut ? macOut : "");
    if (!uses.empty()) settings.OnSha1(sWhere, uses);
  }

  bool Cancelled() const { return cancel && cancel->IsSet(); }

  // The session is up (and, with `bShell`, the command line open on it).
  void Connected(bool bShell = false) {
    if (!session || !ssh_is_connected(session)) throw ELinkClosed("Not connected to " + sWhere);
    if (bShell && !channel)
      throw ELinkError("No command line is open on " + sWhere + ": the link has not logged in");
  }

  // Checks the device's host key; a refusal closes the session without sending anything.
  void VerifyHostKey(const tDeviceAddress& addr) {
    const tKnownHostState state = KnownState();
    if (state == tKnownHostState::khKnown) return;
    if (state == tKnownHostState::khUnknown && settings.HostKeyPolicy == tHostKeyPolicy::hkAcceptNew) {
      RecordHostKey();
      return;
    }
    const tHostKey key = HostKey();
    const std::string trust = "larkspanctl trust-host --device " + SshDeviceText(addr);
    Disconnect(true);
    RefuseMarked(state, key);
    if (state == tKnownHostState::khUnknown)
      throw EHostKeyRefused("The host key of " + sWhere + " is not known: " + key.sType + " " +
                            key.sFingerprint + " is not recorded in " + sKnownHostsFile +
                            ". If it is the device's own key, trust it with: " + trust);
    throw EHostKeyRefused(
        "The host key of " + sWhere + " has changed: the device shows " + key.sType + " " + key.sFingerprint +
        ", which differs from the key recorded in " + sKnownHostsFile +
        ". Someone may be in the middle of the connection; if the device's key was replaced, "
        "trust the new one with: " +
        trust + " --replace");
  }

  TKey LoadIdentity() {
    ssh_key raw = nullptr;
    const char* passphrase = settings.sPassphrase.empty() ? nullptr : settings.sPassphrase.c_str();
    if (ssh_pki_import_privkey_file(settings.sIdentityFile.c_str(), passphrase, nullptr, nullptr, &raw) !=
        SSH_OK)
      throw ELinkError("Logging in to " + sWhere + ": cannot read the SSH identity file " +
                       settings.sIdentityFile +
                       ": it is missing, not a private key, or its passphrase (ssh.passphrase) is wrong");
    return TKey(raw);
  }

  void OpenShell(SteadyTime deadline, int readTimeoutMs) {
    channel = ssh_channel_new(session);
    if (!channel) Failed("Opening a channel to " + sWhere);
    channelCallbacks = {};
    channelCallbacks.userdata = this;
    channelCallbacks.channel_data_function = ChannelData;
    ssh_callbacks_init(&channelCallbacks);
    ssh_set_channel_callbacks(channel, &channelCallbacks);
    const std::string opening = "Opening a session channel to " + sWhere;
    if (Drive(SSH_AGAIN, deadline, opening, readTimeoutMs,
              [&] { return ssh_channel_open_session(channel); }) != SSH_OK)
      ChannelFailed("Opening a session channel to");
    const std::string terminal = "Asking " + sWhere + " for a terminal";
    if (Drive(SSH_AGAIN, deadline, terminal, readTimeoutMs,
              [&] { return ssh_channel_request_pty_size(channel, "vt100", 80, 24); }) != SSH_OK)
      ChannelFailed("Asking for a terminal on");
    const std::string shell = "Starting the command line of " + sWhere;
    if (Drive(SSH_AGAIN, deadline, shell, readTimeoutMs,
              [&] { return ssh_channel_request_shell(channel); }) != SSH_OK)
      ChannelFailed("Starting the command line of");
  }

  // Calls `op` until it answers something other than `again`, waiting on the socket between
  // calls; its last answer. Raises ELinkTimeout ("<doing> timed out after <ms> ms") when the
  // deadline passes first, ELinkCancelled on a stop.
  template <typename Op>
  int Drive(int again, SteadyTime deadline, const std::string& doing, int ms, const Op& op) {
    for (;;) {
      const int rc = op();
      if (rc != again) return rc;
      if (!WaitSocket(deadline)) throw ELinkTimeout(doing + " timed out after " + std::to_string(ms) + " ms");
    }
  }

  // Waits until the session's socket has something for libssh to do (data came, or data it
  // holds can go out), the deadline passes (false) or the stop is set (ELinkCancelled).
  bool WaitSocket(SteadyTime deadline) {
    const int fd = ssh_get_fd(session);
    if (fd < 0) throw ELinkClosed("Not connected to " + sWhere);
    const short events =
        static_cast<short>(POLLIN | ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) ? POLLOUT : 0));
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd watched[2] = {{fd, events, 0}, {cancel ? cancel->Fd() : -1, POLLIN, 0}};
      const int r = ::poll(watched, 2, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
      if (Cancelled()) throw ELinkCancelled(CancelledText("Waiting for " + sWhere));
      if (r < 0 && errno != EINTR)
        throw ELinkError("Waiting for " + sWhere + " failed: " + std::strerror(errno));
      if (r > 0) return true;
    }
  }

  // Raises the failure of the session: ELinkClosed when the device closed it, else ELinkError
  // with libssh's reason.
  [[noreturn]] void Failed(const std::string& doing) {
    const std::string error = session ? ssh_get_error(session) : "no session";
    const bool bClosed = !session || !ssh_is_connected(session) ||
                         (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
    if (bClosed) throw ELinkClosed("Connection closed by " + sWhere + " (" + doing + ": " + error + ")");
    throw ELinkError(doing + " failed: " + error);
  }

  [[noreturn]] void ChannelFailed(const char* doing) {
    if (channel && (ssh_channel_is_closed(channel) || ssh_channel_is_eof(channel)))
      throw ELinkClosed("Connection closed by " + sWhere);
    Failed(std::string(doing) + " " + sWhere);
  }

  // The channel's data as libssh takes it off the socket, on either stream (with a terminal
  // the device's errors come with its output; a stray piece on the error stream is taken
  // all the same). Kept here rather than in libssh's two channel buffers: data that one
  // read of a buffer takes in for the other would otherwise sit there unseen while the
  // link waits on an empty socket until its deadline.
  static int ChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int, void* userdata) {
    static_cast<SshTransport*>(userdata)->sArrived.append(static_cast<const char*>(data), len);
    return static_cast<int>(len);
  }

  size_t TakeArrived(char* buffer, size_t size) {
    const size_t n = std::min(size, sArrived.size());
    std::memcpy(buffer, sArrived.data(), n);
    sArrived.erase(0, n);
    return n;
  }

  std::string sWhere;
  LinkCancel* cancel;
  tSshSettings settings;
  std::string sKnownHostsFile;
  std::string sHostName;  // the device's name in the known-hosts file (KnownHostName)
  int iFd = -1;           // the TCP socket under the session
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct channelCallbacks{};
  std::string sArrived;           // channel data not yet read (ChannelData)
  std::string sKexAlgorithm;      // negotiated in the key exchange ("" when not known)
  std::string sHostKeyAlgorithm;  // likewise
};

// Takes the device's name out of the known-hosts file (ForgetKnownHost); comments, other
// devices' names and lines stay as they are.
void ForgetHost(const std::string& fileName, const tDeviceAddress& addr) {
  const std::string kept = ForgetKnownHost(ReadKnownHostsFile(fileName).value_or(""), KnownHostName(addr));
  try {
    LarkspanLib::FileWriter file(fileName, LarkspanLib::tWriteMode::wmReplace, 0600);
    file.Write(kept);
    file.Commit();
  } catch (const LarkspanLib::EInOutError& e) {
    throw ELinkError(std::string("Cannot take the old host key out: ") + e.what());
  }
}

}  // namespace

std::string DefaultKnownHostsFile() {
  const char* home = std::getenv("HOME");
  return LarkspanLib::FolderWithSlash(home && *home ? home : "/tmp") + ".ssh/known_hosts";
}

std::unique_ptr<LinkTransport> NewSshTransport(const std::string& where, LinkCancel* cancel,
                                               const tSshSettings& ssh) {
  return std::make_unique<SshTransport>(where, cancel, ssh);
}

tHostKeyReport TrustHostKey(const std::string& deviceText, const tLinkBounds& bounds, int timeoutMs,
                            bool replace) {
  const tDeviceAddress addr = ParseDeviceText(deviceText, tTransport::tpSsh);
  if (!addr.bValid) throw ELinkError("Cannot open a link to '" + deviceText + "': " + addr.sError);
  if (addr.Transport != tTransport::tpSsh)
    throw ELinkError("'" + deviceText + "' is reached over telnet: host keys are those of ssh:// devices");
  tHostKeyReport report;
  report.sWhere = HostPort(addr.sHost, addr.iPort);
  SshTransport ssh(report.sWhere, bounds.Cancel, bounds.Ssh);
  report.sKnownHostsFile = ssh.KnownHostsFile();
  try {
    ssh.Connect(addr, SteadyClock::now() + std::chrono::milliseconds(std::max(0, timeoutMs)), timeoutMs);
  } catch (const ELinkCancelled&) {
    throw ELinkCancelled(CancelledText("Connecting to " + report.sWhere));
  }
  const tHostKey key = ssh.HostKey();
  report.sKeyType = key.sType;
  report.sFingerprint = key.sFingerprint;
  switch (const tKnownHostState state = ssh.KnownState()) {
    case tKnownHostState::khKnown:
      report.Trust = tHostKeyTrust::htKnown;
      break;
    case tKnownHostState::khUnknown:
      ssh.RecordHostKey();
      report.Trust = tHostKeyTrust::htRecorded;
      break;
    case tKnownHostState::khRevoked:
    case tKnownHostState::khCertAuthority:
      ssh.Disconnect(true);
      ssh.RefuseMarked(state, key);
      break;
    case tKnownHostState::khChanged:
      if (!replace) {
        report.Trust = tHostKeyTrust::htRefused;
        break;
      }
      ForgetHost(report.sKnownHostsFile, addr);
      ssh.RecordHostKey();
      report.Trust = tHostKeyTrust::htReplaced;
      break;
  }
  ssh.Disconnect(true);
  return report;
}

}  // namespace Platform
