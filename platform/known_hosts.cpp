/*
 * Reads known-hosts text, looks a host's key up in it and produces a copy of the text with a host
 * removed. The text is loaded once as a string; checking and forgetting both walk it line by line,
 * parse each line into an entry and work on the host field. Checking compares decoded key bytes
 * and gathers flags over the whole text before it settles on a state. Forgetting returns the new
 * text and leaves writing it to the caller. Both lower the host name first, because hashed names
 * are compared byte for byte.
 */
#include "platform/known_hosts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/device_link.h"

namespace Platform {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which a plain char above 127 may be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One line of a known-hosts file, split into its fields.
struct tEntry {
  // Blank is the default, so ParseLine can return an untouched entry for empty lines and comments.
  enum class tKind { Blank, Bad, Plain, Revoked, CertAuthority } Kind = tKind::Blank;
  std::string sWhy;     // Bad: why the line is skipped
  // ForgetKnownHost uses this position to replace the host field and keep the rest of the line,
  // spacing included.
  size_t iHostsAt = 0;  // where the host field starts in the line, and its length
  size_t iHostsLength = 0;
  std::string sHosts;
  std::string sBlob;  // the key's bytes
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next field of `line` from `at` on (blanks before it skipped); `at` moves past it.
std::string NextField(const std::string& line, size_t& at, size_t* start = nullptr) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  const size_t begin = at;
  while (at < line.size() && !IsBlank(line[at])) ++at;
  if (start) *start = begin;
  return line.substr(begin, at - begin);
}

// A key blob starts with its type, as a 32-bit big-endian length and the type's letters.
bool BlobHasType(const std::string& blob, const std::string& type) {
  // The length bytes are read below, so a shorter blob has to be turned away first.
  if (blob.size() < 4) return false;
  // Going through uint8_t keeps a byte above 127 from being sign-extended into the higher bits.
  // The bytes 0, 0, 0, 7 give 7, the length of "ssh-rsa".
  const uint32_t n = (uint32_t(uint8_t(blob[0])) << 24) | (uint32_t(uint8_t(blob[1])) << 16) |
                     (uint32_t(uint8_t(blob[2])) << 8) | uint32_t(uint8_t(blob[3]));
  return n == type.size() && blob.size() > 4 + n && blob.compare(4, n, type) == 0;
}

// Splits a line into an optional marker, host field, key type and key; whatever follows the key is
// ignored. An entry that comes back as Plain, Revoked or CertAuthority has a non-empty host field
// and a decoded key that carries the type the line states.
tEntry ParseLine(const std::string& line) {
  tEntry e;
  size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at == line.size() || line[at] == '#') return e;
  const auto bad = [&](const char* why) {
    e.Kind = tEntry::tKind::Bad;
    e.sWhy = why;
    return e;
  };
  e.Kind = tEntry::tKind::Plain;
  if (line[at] == '@') {
    const std::string marker = NextField(line, at);
    if (marker == "@revoked")
      e.Kind = tEntry::tKind::Revoked;
    else if (marker == "@cert-authority")
      e.Kind = tEntry::tKind::CertAuthority;
    else
      return bad("an unknown marker");
  }
  // `at` is already past a marker, if there was one, so the recorded start counts from the
  // beginning of the whole line.
  e.sHosts = NextField(line, at, &e.iHostsAt);
  e.iHostsLength = e.sHosts.size();
  const std::string type = NextField(line, at);
  const std::string base64 = NextField(line, at);
  if (e.sHosts.empty() || type.empty() || base64.empty())
    return bad("not an entry (host names, key type and key)");
  const std::optional<std::string> blob = DecodeBase64(base64);
  if (!blob) return bad("the key is not base64");
  if (!BlobHasType(*blob, type)) return bad("the key is not one of its type");
  e.sBlob = *blob;
  return e;
}

// "|1|salt|hash": the HMAC-SHA1 of the host name keyed with the salt, both in base64.
bool MatchesHashed(const std::string& hostName, const std::string& field) {
  if (!field.starts_with("|1|")) return false;
  // The search starts after "|1|". In "|1|c2FsdA==|..." the bar is found at 11, so the salt is the
  // 8 characters from 3 on, which decode to "salt".
  const size_t bar = field.find('|', 3);
  if (bar == std::string::npos) return false;
  const std::optional<std::string> salt = DecodeBase64(field.substr(3, bar - 3));
  const std::optional<std::string> hash = DecodeBase64(field.substr(bar + 1));
  if (!salt || !hash) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(hostName.data()), hostName.size(), mac, &length))
    return false;
  // The sizes are compared first, so memcmp never reads past a hash that is too short.
  return hash->size() == length && std::memcmp(hash->data(), mac, length) == 0;
}

// The patterns of a plain host field.
std::vector<std::string> Patterns(const std::string& field) {
  // Empty pieces are kept: "a,,b" gives three patterns, the middle one empty.
  std::vector<std::string> patterns;
  size_t from = 0;
  for (size_t comma; (comma = field.find(',', from)) != std::string::npos; from = comma + 1)
    patterns.push_back(field.substr(from, comma - from));
  patterns.push_back(field.substr(from));
  return patterns;
}

// Whether a line's host field names the host: a hashed name that is its, or a pattern that
// matches it and no negated one ("!pattern") that does.
bool NamesHost(const std::string& field, const std::string& hostName) {
  if (field.starts_with("|")) return MatchesHashed(hostName, field);
  bool bNamed = false;
  for (const std::string& p : Patterns(field)) {
    if (p.starts_with("!")) {
      // A matching negation decides at once, wherever it stands in the list. With "*.lan,!gw.lan",
      // sw.lan is named and gw.lan is not. A list of negations alone names no host.
      if (MatchesHostPattern(hostName, p.substr(1))) return false;
    } else if (MatchesHostPattern(hostName, p)) {
      bNamed = true;
    }
  }
  return bNamed;
}

// Calls `line(text)` for each line of `text` (without its line end, a CR before it dropped).
template <typename Each>
void ForEachLine(const std::string& text, const Each& each) {
  size_t from = 0;
  // A last line without a line break is still visited, while a break at the very end adds no empty
  // line after it.
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    // The test against `from` keeps an empty line from looking at the character before it.
    if (stop > from && text[stop - 1] == '\r') --stop;
    each(text.substr(from, stop - from));
    from = end + 1;
  }
}

}  // namespace

// Collects six bits per character and emits three bytes after every fourth. At most two "=" are
// dropped from the end; one anywhere else is refused like any foreign character.
std::optional<std::string> DecodeBase64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;  // six bits make no byte
  // Two characters hold 12 bits, of which the low 4 are dropped: "TQ" is 19 and 16, together 1232,
  // and shifted by 4 that is 77, "M".
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  // Three characters hold 18 bits: two bytes, and 2 bits dropped.
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

bool MatchesHostPattern(const std::string& hostName, const std::string& pattern) {
  // Wildcards matched with one step back to the last "*" (enough: "*" matches any run).
  size_t h = 0, p = 0, star = std::string::npos, resume = 0;
  const auto same = [](char a, char b) {
    return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
  };
  while (h < hostName.size()) {
    // A "*" in the pattern is kept out of the letter comparison, so a "*" in the host name cannot
    // use it up as an ordinary character.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], hostName[h])))) {
      ++h, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = h;
    } else if (star != std::string::npos) {
      // After a mismatch the last "*" takes one more character and matching resumes behind it. For
      // "*.lan" and "a.lan.lan", the first ".lan" fits but leaves text over, so the star grows
      // until it covers "a.lan".
      p = star + 1;
      h = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end match an empty run; any other remainder means the name was too short.
  return p == pattern.size();
}

std::optional<std::string> ReadKnownHostsFile(const std::string& fileName) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of hanging, and the
  // file type check below then refuses it.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw ELinkError("Cannot read the known-hosts file " + fileName + ": " + std::strerror(errno));
  }
  // Failures are collected in `why` rather than thrown on the spot, so that the descriptor is
  // closed on one path before any error is raised.
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = "is a folder";
  else if (!S_ISREG(st.st_mode))
    why = "is not a regular file";
  std::string text;
  if (why.empty()) {
    // The size is just a hint to save reallocations; the loop reads until the end of the file,
    // even if it has grown since.
    text.reserve(static_cast<size_t>(st.st_size));
    char piece[65536];
    for (;;) {
      const ssize_t n = ::read(fd, piece, sizeof piece);
      if (n > 0) {
        text.append(piece, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        why = std::strerror(errno);
        break;
      }
    }
  }
  ::close(fd);
  if (why == "is a folder" || why == "is not a regular file")
    throw ELinkError("The known-hosts file " + fileName + " " + why);
  if (!why.empty()) throw ELinkError("Cannot read the known-hosts file " + fileName + ": " + why);
  return text;
}

tKnownHostCheck CheckKnownHost(const std::string& text, const std::string& fileName,
                               const std::string& hostName, const std::string& keyBlob) {
  const std::string host = Lower(hostName);
  tKnownHostCheck check;
  // No flag ends the walk early, so the order of lines does not matter and a "@revoked" line at
  // the bottom still counts.
  bool bRevoked = false, bKnown = false, bCertAuthority = false, bOther = false;
  size_t lineNumber = 0, skipped = 0;
  ForEachLine(text, [&](const std::string& line) {
    ++lineNumber;
    const tEntry e = ParseLine(line);
    switch (e.Kind) {
      case tEntry::tKind::Blank:
        return;
      case tEntry::tKind::Bad:
        // With 12 bad lines, the first ten get a warning each and the text after the loop reports
        // 2 more.
        if (++skipped <= kMaxKnownHostsWarnings)
          check.Warnings.push_back(fileName + " line " + std::to_string(lineNumber) + ": skipped, " + e.sWhy);
        return;
      default:
        break;
    }
    if (!NamesHost(e.sHosts, host)) return;
    // A revoked line with a different key sets no flag at all, so it does not make the host look
    // changed.
    const bool bSame = e.sBlob == keyBlob;
    if (e.Kind == tEntry::tKind::Revoked)
      bRevoked = bRevoked || bSame;
    else if (e.Kind == tEntry::tKind::CertAuthority)
      bCertAuthority = true;
    else if (bSame)
      bKnown = true;
    else
      bOther = true;
  });
  if (skipped > kMaxKnownHostsWarnings)
    check.Warnings.push_back(fileName + ": " + std::to_string(skipped - kMaxKnownHostsWarnings) +
                             " more lines skipped");
  check.State = bRevoked         ? tKnownHostState::khRevoked
                : bKnown         ? tKnownHostState::khKnown
                : bCertAuthority ? tKnownHostState::khCertAuthority
                : bOther         ? tKnownHostState::khChanged
                                 : tKnownHostState::khUnknown;
  return check;
}

std::string ForgetKnownHost(const std::string& text, const std::string& hostName) {
  const std::string host = Lower(hostName);
  std::string kept;
  ForEachLine(text, [&](const std::string& line) {
    const tEntry e = ParseLine(line);
    // Marker lines stay, so a revocation outlives forgetting the host.
    if (e.Kind != tEntry::tKind::Plain) {
      kept += line + "\n";
      return;
    }
    if (e.sHosts.starts_with("|")) {
      if (!MatchesHashed(host, e.sHosts)) kept += line + "\n";
      return;
    }
    std::string others;
    bool bTaken = false, bNamesSome = false;
    for (const std::string& p : Patterns(e.sHosts)) {
      // Names are compared as whole text, not as patterns: "*.lan" stays when sw.lan is forgotten,
      // and may go on naming that host in a later check.
      if (Lower(p) == host) {
        bTaken = true;
        continue;
      }
      // Negations and empty pieces name no host by themselves. Forgetting "a" in "a,!b" leaves
      // just "!b", so the whole line goes.
      if (!p.empty() && !p.starts_with("!")) bNamesSome = true;
      others += (others.empty() ? "" : ",") + p;
    }
    if (!bTaken)
      kept += line + "\n";
    else if (bNamesSome)
      kept += line.substr(0, e.iHostsAt) + others + line.substr(e.iHostsAt + e.iHostsLength) + "\n";
  });
  return kept;
}

}  // namespace Platform
