/*
 * Decides which algorithms an SSH link offers and explains how the negotiation went. The Host
 * blocks of the client configuration may give a list per keyword; it is merged with the built-in
 * modern and legacy lists, and the result is handed to the libssh session. KexFailureText turns a
 * failed key exchange into advice, while SshNegotiationLog picks the agreed names out of libssh's
 * log and Sha1Journal warns once per link about SHA-1. The negotiation log is found through
 * per-thread state, so it must exist in the thread that runs the key exchange.
 */
#include "platform/ssh_config.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/device_link.h"

namespace Platform {

namespace {

using tList = std::vector<std::string>;

// One keyword's algorithms: what every link offers (libssh's own defaults), and the older
// ones that the two settings allow.
struct tKind {
  const char* sKeyword;  // as OpenSSH's configuration names it
  const char* sWhat;     // as messages name them
  // A pointer to member, so that one loop over kKinds can read the configured list and fill the
  // resulting one for each keyword.
  std::string tSshAlgorithms::*List;
  const char* sModern;
  const char* sLegacy;
};

// The order matters: ApplySshAlgorithms and KexFailureText pick entries by index, 0 for key
// exchange, 1 for host keys, 2 for ciphers and 3 for MACs. Within a list the order is the link's
// preference.
const tKind kKinds[] = {
    {"KexAlgorithms", "key exchange methods", &tSshAlgorithms::sKex,
     "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-"
     "nistp521,"
     "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
     "diffie-hellman-group14-sha256",
     "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1"},
    {"HostKeyAlgorithms", "host key algorithms", &tSshAlgorithms::sHostKeys,
     "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
     "sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256",
     "ssh-rsa"},
    {"Ciphers", "ciphers", &tSshAlgorithms::sCiphers,
     "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,"
     "aes128-ctr",
     "aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc"},
    {"MACs", "MACs", &tSshAlgorithms::sMacs,
     "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512",
     "hmac-sha1-etm@openssh.com,hmac-sha1"},
};

// Empty items are dropped, so "a,,b," gives a and b, and an empty text gives an empty list.
tList Split(const std::string& text) {
  tList items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

std::string Join(const tList& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// The lambda takes unsigned char because std::tolower is undefined for the negative values that a
// plain char above 127 may have.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// OpenSSH's pattern: "*" any run of characters, "?" any one.
bool Matches(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // Tries each tail of the text, the empty one included, so "sw*" takes "sw" as well as "sw12".
    for (size_t i = 0; i <= text.size(); ++i)
      if (Matches(text.substr(i), pattern.substr(1))) return true;
    return false;
  }
  // The comparison is exact in case; HostMatches lowers its patterns and expects a host in lower
  // case already.
  if (text.empty() || (pattern[0] != '?' && pattern[0] != text[0])) return false;
  return Matches(text.substr(1), pattern.substr(1));
}

// The names of `patterns` among `known` (in known's order) for a pattern with wildcards,
// the name itself for one without.
tList Expand(const tList& patterns, const tList& known) {
  tList names;
  for (const std::string& p : patterns) {
    if (p.find_first_of("*?") == std::string::npos) {
      // Kept even when it is not among the known names, so libssh has the last word on it. A
      // wildcard that matches nothing adds nothing.
      names.push_back(p);
      continue;
    }
    for (const std::string& k : known)
      if (Matches(k, p)) names.push_back(k);
  }
  return names;
}

// Keeps the order of both lists; a name already present stays at its earlier, more preferred
// place.
void AddMissing(tList& to, const tList& items) {
  for (const std::string& item : items)
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
}

// The words of a configuration line after its keyword; quotes taken off.
tList Words(const std::string& text) {
  tList words;
  std::string word;
  // `any` tells an empty quoted word from no word at all: "" in quotes yields one empty word,
  // while a run of blanks yields none.
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // The last word has no blank after it. A quote left open runs to the end of the line.
  if (any) words.push_back(word);
  return words;
}

// True when a Host line's patterns take `host`: one pattern matches and no "!" pattern does.
bool HostMatches(const tList& patterns, const std::string& host) {
  bool matched = false;
  for (const std::string& p : patterns) {
    if (!p.empty() && p[0] == '!') {
      // A "!" pattern decides at once wherever it stands: "* !core1" refuses core1 and takes any
      // other host. A line with "!" patterns alone takes no host, since nothing sets `matched`.
      if (Matches(host, Lower(p.substr(1)))) return false;
    } else if (Matches(host, Lower(p))) {
      matched = true;
    }
  }
  return matched;
}

std::string ReadConfigFile(const std::string& fileName) {
  std::string text;
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) {
    // A missing file counts as an empty configuration; another failure to open it, such as a
    // denied permission, raises instead of silently falling back to the defaults.
    if (errno == ENOENT || errno == ENOTDIR) return text;
    throw ELinkError("Cannot read the SSH client configuration " + fileName + ": " + std::strerror(errno));
  }
  char piece[4096];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) text.append(piece, n);
  std::fclose(f);
  return text;
}

// This thread's negotiation log, if any (see SshNegotiationLog).
thread_local SshNegotiationLog* tCurrentLog = nullptr;

}  // namespace

// Walks the file once, with `applies` telling whether the current block covers the host. A list
// stays empty when no applicable line sets it.
tSshAlgorithms ReadSshConfigAlgorithms(const std::string& fileName, const std::string& host) {
  tSshAlgorithms found;
  if (fileName.empty()) return found;
  const std::string name = Lower(host);
  std::istringstream lines(ReadConfigFile(fileName));
  bool applies = true;  // lines before the first Host or Match line apply to every host
  for (std::string line; std::getline(lines, line);) {
    // Files with CRLF line ends would otherwise carry the '\r' into the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t keyEnd = line.find_first_of(" \t=", start);
    if (keyEnd == std::string::npos) continue;
    const std::string keyword = Lower(line.substr(start, keyEnd - start));
    // The keyword and its value may be parted by blanks, by "=" or by both. For "Ciphers = a"
    // keyEnd is 7, valueAt first finds the "=" at 8 and then moves on to 10.
    size_t valueAt = line.find_first_not_of(" \t", keyEnd);
    if (valueAt != std::string::npos && line[valueAt] == '=')
      valueAt = line.find_first_not_of(" \t", valueAt + 1);
    const tList words = valueAt == std::string::npos ? tList{} : Words(line.substr(valueAt));
    if (keyword == "host") {
      applies = HostMatches(words, name);
    } else if (keyword == "match") {
      // Of the Match forms only "Match all" is taken; the block under any other condition is
      // passed over.
      applies = words.size() == 1 && Lower(words[0]) == "all";
    } else if (applies && !words.empty()) {
      // The first value found for a keyword wins, as in OpenSSH, so a specific Host block must
      // stand before a general one. Only the first word of the value counts.
      for (const tKind& k : kKinds)
        if (keyword == Lower(k.sKeyword) && (found.*k.List).empty()) found.*k.List = words[0];
    }
  }
  return found;
}

// Starts from the modern list, appends the legacy one when the setting allows it, then applies the
// configured value according to its first character.
tSshAlgorithms SshAlgorithmsFor(const tSshSettings& ssh, const std::string& host) {
  const tSshAlgorithms configured = ReadSshConfigAlgorithms(ssh.sConfigFile, host);
  tSshAlgorithms lists;
  for (const tKind& k : kKinds) {
    const std::string& value = configured.*k.List;
    // An empty list tells ApplySshAlgorithms to leave libssh's own defaults in place.
    if (!ssh.bLegacyAlgorithms && value.empty()) continue;
    const tList modern = Split(k.sModern), legacy = Split(k.sLegacy);
    tList known = modern;
    AddMissing(known, legacy);
    tList list = modern;
    // The older names go last: in SSH the client's order decides, so they are chosen only when the
    // device shares nothing better.
    if (ssh.bLegacyAlgorithms) AddMissing(list, legacy);
    if (!value.empty()) {
      const char form = value[0];
      const tList named =
          Expand(Split(form == '+' || form == '-' || form == '^' ? value.substr(1) : value), known);
      if (form == '+') {
        AddMissing(list, named);
      } else if (form == '-') {
        // Matches the patterns against the current list itself: "-aes*-ctr" removes the three CTR
        // ciphers and leaves chacha20-poly1305 and the two GCM ones.
        const tList patterns = Split(value.substr(1));
        std::erase_if(list, [&](const std::string& a) {
          return std::any_of(patterns.begin(), patterns.end(),
                             [&](const std::string& p) { return Matches(a, p); });
        });
      } else if (form == '^') {
        // The named algorithms move to the front, and AddMissing appends the rest without
        // repeating them: "^aes128-ctr" offers aes128-ctr first, then the others in their old
        // order.
        tList first = named;
        AddMissing(first, list);
        list = first;
      } else {
        // A value without a sign replaces the whole list, including what the legacy setting had
        // added.
        list = named;
      }
    }
    lists.*k.List = Join(list);
  }
  return lists;
}

// Ciphers and MACs are separate options for each direction in libssh; both directions get the same
// list. `where` serves the error text only.
void ApplySshAlgorithms(ssh_session_struct* session, const tSshSettings& ssh, const std::string& host,
                        const std::string& where) {
  const tSshAlgorithms lists = SshAlgorithmsFor(ssh, host);
  const auto set = [&](const tKind& kind, ssh_options_e option) {
    const std::string& list = lists.*kind.List;
    if (list.empty() || ssh_options_set(session, option, list.c_str()) == SSH_OK) return;
    throw ELinkError("Setting up SSH for " + where + ": none of the " + kind.sWhat + " " + list +
                     " can be used (" + kind.sKeyword + " of a Host block in " + ssh.sConfigFile + ")");
  };
  set(kKinds[0], SSH_OPTIONS_KEY_EXCHANGE);
  set(kKinds[1], SSH_OPTIONS_HOSTKEYS);
  set(kKinds[2], SSH_OPTIONS_CIPHERS_C_S);
  set(kKinds[2], SSH_OPTIONS_CIPHERS_S_C);
  set(kKinds[3], SSH_OPTIONS_HMAC_C_S);
  set(kKinds[3], SSH_OPTIONS_HMAC_S_C);
}

// Returns an empty text when the error does not have the form below, which tells the caller that
// there is nothing to add to libssh's own message.
std::string KexFailureText(const std::string& where, const std::string& error, const tSshSettings& ssh) {
  // libssh: "kex error : no match for method <what>: server [<list>], client [<list>]".
  static const std::string kMarker = "no match for method ";
  // Without the marker `at` is npos; the next search then finds nothing either, and the test after
  // it covers both.
  const size_t at = error.find(kMarker);
  const size_t serverAt = error.find(": server [", at);
  if (at == std::string::npos || serverAt == std::string::npos) return "";
  // For "no match for method encryption client->server: server [aes128-cbc], client [...]" the
  // method is "encryption client->server" and the offer is aes128-cbc. That selects the Ciphers
  // entry, and the advice becomes "Ciphers +aes128-cbc".
  const std::string method = error.substr(at + kMarker.size(), serverAt - at - kMarker.size());
  const size_t listAt = serverAt + std::string(": server [").size();
  const size_t listEnd = error.find(']', listAt);
  if (listEnd == std::string::npos) return "";
  // The skipped names are protocol markers that travel in the key exchange list, not algorithms a
  // link could choose.
  tList offered;
  for (const std::string& a : Split(error.substr(listAt, listEnd - listAt)))
    if (a.find("kex-strict-") != 0 && a.find("ext-info-") != 0) offered.push_back(a);

  // Compared by prefix, because the rest of the method's name may tell the direction. Anything
  // else, such as compression, has no keyword to advise on.
  const tKind* kind = method.starts_with("kex")               ? &kKinds[0]
                      : method.starts_with("server host key") ? &kKinds[1]
                      : method.starts_with("encryption")      ? &kKinds[2]
                      : method.starts_with("mac")             ? &kKinds[3]
                                                              : nullptr;
  std::string text = "Key exchange with " + where + " failed: the device offers only the " +
                     (kind ? kind->sWhat : method) + " " + Join(offered);
  if (!kind) return text + ", and the link offers none of them";
  // The legacy algorithms that the device offers; allowing these is enough to make a match.
  tList allowed;
  for (const std::string& a : Split(kind->sLegacy))
    if (std::find(offered.begin(), offered.end(), a) != offered.end()) allowed.push_back(a);
  const std::string file = ssh.sConfigFile.empty() ? std::string("~/.ssh/config") : ssh.sConfigFile;
  // With no legacy match, two cases remain: the device offers a modern algorithm that the
  // configuration excluded, for instance aes256-ctr under "Ciphers aes128-ctr", or it offers
  // nothing from either list.
  if (allowed.empty()) {
    const tList modern = Split(kind->sModern);
    if (std::any_of(offered.begin(), offered.end(), [&](const std::string& a) {
          return std::find(modern.begin(), modern.end(), a) != modern.end();
        }))
      return text + ", which the link was told not to offer: see " + kind->sKeyword +
             " in the Host blocks of " + file + " (ssh.config_file)";
    return text + ", none of which Larkspan can use";
  }
  return text + ", older algorithms that are off by default (" + Join(allowed) +
         " rest on SHA-1 or CBC). Allow them for every device with ssh.legacy_algorithms = true "
         "(LARKSPAN_SSH_LEGACY_ALGORITHMS=true), or for this device alone with \"" +
         kind->sKeyword + " +" + Join(allowed) + "\" in a Host block of " + file + " (ssh.config_file)";
}

// Takes the negotiated names and returns an empty text when none uses SHA-1. With
// diffie-hellman-group14-sha1, rsa-sha2-256 and hmac-sha1 both ways it gives "key exchange
// diffie-hellman-group14-sha1, MAC hmac-sha1".
std::string Sha1Algorithms(const std::string& kex, const std::string& hostKey, const std::string& macIn,
                           const std::string& macOut) {
  tList uses;
  if (kex.ends_with("-sha1")) uses.push_back("key exchange " + kex);
  // Both names stand for signatures over SHA-1; an RSA key used with rsa-sha2-256 or rsa-sha2-512
  // is not meant.
  if (hostKey == "ssh-rsa" || hostKey == "ssh-dss") uses.push_back("host key " + hostKey);
  // The directions may differ, so each is looked at, but the same MAC is named once.
  for (const std::string& mac : {macIn, macOut})
    if (mac.starts_with("hmac-sha1") && std::find(uses.begin(), uses.end(), "MAC " + mac) == uses.end())
      uses.push_back("MAC " + mac);
  std::string text;
  for (const std::string& u : uses) text += (text.empty() ? "" : ", ") + u;
  return text;
}

// Remembers the log that was current, so logs can nest; they must end in reverse order and in the
// thread that created them.
SshNegotiationLog::SshNegotiationLog() : outer(tCurrentLog) {
  // The callback, once set, takes every line of libssh's log in this thread: only a line
  // of this thread's key exchange while a SshNegotiationLog exists is looked at, and none
  // is printed. libssh keeps the callback and the log level per thread, so each thread
  // that negotiates sets its own: without it, the sessions of the sampler's other threads
  // would print the protocol's log on stderr.
  static thread_local bool bCallbackSet = false;
  if (!bCallbackSet) {
    ssh_set_log_callback(&SshNegotiationLog::OnLog);
    bCallbackSet = true;
  }
  tCurrentLog = this;
  ssh_set_log_level(SSH_LOG_PROTOCOL);
}

SshNegotiationLog::~SshNegotiationLog() {
  // The callback stays set; with no log current OnLog drops what it gets. The level goes down only
  // with the outermost log, as an outer one still needs the protocol lines.
  tCurrentLog = outer;
  if (!outer) ssh_set_log_level(SSH_LOG_NOLOG);
}

void SshNegotiationLog::OnLog(int, const char*, const char* text, void*) {
  // "...Negotiated <kex>,<host key>,<cipher>,<cipher>,<mac>,<mac>,...".
  SshNegotiationLog* log = tCurrentLog;
  // Only the innermost log of this thread receives the names.
  if (!log || !text) return;
  const char* at = std::strstr(text, "Negotiated ");
  if (!at) return;
  const tList fields = Split(at + std::strlen("Negotiated "));
  // Just the first two fields are kept, so text after the last comma does no harm. A later
  // negotiation in the same session overwrites them.
  if (fields.size() < 2) return;
  log->sKex = fields[0];
  log->sHostKey = fields[1];
}

// `events` is held by reference and must outlive the returned function and its copies.
std::function<void(const std::string&, const std::string&)> Sha1Journal(EventLog& events) {
  struct tState {
    std::mutex m;
    std::set<std::string> told;
  };
  // Shared, because copies of a std::function would otherwise each have their own set and repeat
  // the warning.
  auto state = std::make_shared<tState>();
  return [&events, state](const std::string& where, const std::string& algorithms) {
    {
      std::lock_guard<std::mutex> lock(state->m);
      // Keyed by the link alone: a later call with other algorithms is not reported. The lock ends
      // before the journal is written, so a slow journal does not hold up other threads.
      if (!state->told.insert(where).second) return;
    }
    // The link is already marked as told, so an entry dropped here is not tried again.
    try {
      events.ReportEvent(kEventWarning, 0, kEventSshSha1, "Larkspan",
                         "The SSH link to " + where + " uses SHA-1 (" + algorithms +
                             "): SHA-1 no longer resists forgery, so someone in the middle of the link "
                             "could pose as the device or weaken its key exchange. Update the device's SSH, "
                             "or allow the older algorithms for this device alone (ssh.config_file) rather "
                             "than for all (ssh.legacy_algorithms).");
    } catch (const EEventLogError&) {
      // A journal that cannot be reached drops the entry, as every other.
    }
  };
}

}  // namespace Platform
