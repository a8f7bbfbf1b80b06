#include "device/cisco.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/window_services.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/text_parse.h"

namespace Cisco {

using LarkspanLib::Contains;
using LarkspanLib::ExtractBetween;

namespace {

// The answer to the enable password: true at the privileged prompt ("#"), false when the
// device asks for the password again (it refused the one sent). Read one character at a
// time, so that a re-asked "Password" is seen without a wait; bounded by one read time-out.
bool ReachedPrivilegedPrompt(Platform::DeviceLink& link) {
  std::string sReply;
  const Platform::Deadline deadline(link.ReadTimeoutMs());
  for (;;) {
    const int msLeft = deadline.MsLeft();
    if (msLeft == 0)
      throw Platform::ELinkTimeout("Wait for # from " + link.Where() + " timed out after " +
                                   std::to_string(link.ReadTimeoutMs()) + " ms");
    const char c = link.ReadOneChar(msLeft);
    if (c == '#') return true;
    sReply += c;
    if (std::string_view(sReply).ends_with("Password")) return false;
    if (sReply.size() > 8) sReply.erase(0, sReply.size() - 8);
  }
}

// A character a host name may hold: anything but blanks, control characters, "#" and ">".
bool IsHostChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > ' ' && u != 127 && c != '#' && c != '>';
}

// True when `text` ends with a prompt: a line that is a host name (a letter or digit, then
// host name characters) followed by one of `promptChars`, with nothing after it. A "#" line
// of a banner's box, "#  Authorised access only -> NOC  #" or a description's "#" is no
// prompt. Looks back no further than the host name reaches, so a reply that grows by one
// character at a time costs the same for each.
bool EndsWithPrompt(std::string_view text, std::string_view promptChars) {
  if (text.size() < 2 || promptChars.find(text.back()) == std::string_view::npos) return false;
  size_t hostAt = text.size() - 1;
  while (hostAt > 0 && IsHostChar(text[hostAt - 1])) --hostAt;
  if (hostAt == text.size() - 1 || !std::isalnum(static_cast<unsigned char>(text[hostAt]))) return false;
  return hostAt == 0 || text[hostAt - 1] == '\r' || text[hostAt - 1] == '\n';
}

// True when `text` ends with a new "Username" prompt: a line that begins with "Username"
// (after blanks), followed by nothing, or by ":" and blanks.
bool EndsWithUsernamePrompt(std::string_view text) {
  static constexpr std::string_view kUsername = "Username";
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ':' || text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (!text.substr(0, end).ends_with(kUsername)) return false;
  size_t lineAt = end - kUsername.size();
  while (lineAt > 0 && (text[lineAt - 1] == ' ' || text[lineAt - 1] == '\t')) --lineAt;
  return lineAt == 0 || text[lineAt - 1] == '\r' || text[lineAt - 1] == '\n';
}

// True when the reply to the password ends at the device's prompt ("sw1#", "sw1>") or at a
// new "Username" prompt.
bool LoginReplyEnds(std::string_view reply) {
  return EndsWithPrompt(reply, "#>") || EndsWithUsernamePrompt(reply);
}

}  // namespace

std::string EnablePasswordProblem(const std::string& where, bool bConfigured) {
  if (!bConfigured)
    return where +
           " asks for an enable password and none is configured: set device.enable_password (or "
           "LARKSPAN_ENABLE_PASSWORD)";
  return where + " refused the enable password: check device.enable_password (or LARKSPAN_ENABLE_PASSWORD)";
}

int LoginToDevice(Platform::tPlatform& p, Platform::DeviceLink& link, const std::string& user,
                  const std::string& password, tLoginTrace* trace) {
  int iRC = kLoginFailed;
  const char* sStep = "";
  std::string sProblem;
  try {
    if (!link.IsConnected()) return iRC;
    if (link.LogsInItself()) {
      // The user and password go into the link's own login (SSH): the command line then
      // starts at its prompt. A refusal is the link's "Authentication failed".
      sStep = "authentication";
      if (!link.Authenticate(user, password)) {
        link.CloseLink();
        return kLoginFailed;
      }
    } else {
      if (!user.empty()) {
        sStep = "Username";
        link.WaitForText("Username");
        link.SendLine(user);
      }
      sStep = "Password";
      link.WaitForText("Password");
      link.SendLine(password);
    }

    // The reply to the password, one character at a time, until it ends at a prompt: a last
    // line that is a host name and "#" or ">" (LoginReplyEnds), or a new "Username"
    // prompt. A "#" or ">" elsewhere (a banner's box of "#" lines, "-> NOC") is text. Only a
    // character that can complete a prompt makes the reply be looked at; then what the link
    // holds already is taken in too, since a prompt has nothing after it. A device that
    // trickles characters, or floods them, without ever showing a prompt is bounded like any
    // other wait: the deadline is looked at on every character, the link bounds what the
    // reply may hold.
    sStep = "prompt";
    std::string sReply;
    const Platform::Deadline deadline(link.ReadTimeoutMs());
    for (;;) {
      const int msLeft = deadline.MsLeft();
      if (msLeft == 0)
        throw Platform::ELinkTimeout("Wait for the prompt from " + link.Where() + " timed out after " +
                                     std::to_string(link.ReadTimeoutMs()) + " ms");
      const char c = link.ReadOneChar(msLeft);
      sReply += c;
      p.Window->ProcessMessages();
      const bool bMayEnd = c == '#' || c == '>' || std::string_view(sReply).ends_with("Username");
      if (!bMayEnd || !LoginReplyEnds(sReply)) continue;
      const std::string sWith = link.TakeReceived();
      if (sWith.empty()) break;
      sReply += sWith;
      if (LoginReplyEnds(sReply)) break;
    }

    iRC = kLoggedIn;
    if (Contains(sReply, "Authentication failed")) {
      link.CloseLink();
      return kLoginFailed;
    }
    if (sReply.back() == '>') {
      sStep = "en";
      link.SendLine("en");
      link.WaitForText("Password");
      sStep = "enable password";
      link.SendLine(Settings::EnablePassword);
      if (!ReachedPrivilegedPrompt(link)) {
        // The device asks again: it takes no command until it gets the right secret, so
        // waiting on would only run into the time-outs. Said at once, naming the setting.
        sProblem = EnablePasswordProblem(link.Where(), !Settings::EnablePassword.empty());
        link.CloseLink();
        throw Platform::ELinkError(sProblem);
      }
    }
    sStep = "terminal length";
    link.SendLine("terminal length 500");
    link.WaitForText("#");
  } catch (const std::exception& e) {
    // A failing link ends the login with the result reached so far; where it failed goes
    // to a caller that asked. What the failed wait gathered answers none of the caller's
    // lines: left in the link, the caller's next wait would take it as (or hold it beside)
    // its own answer, twice the link's bound after a flood.
    link.TakeReceived();
    if (trace) {
      trace->sProblem = sProblem;
      trace->sStep = sStep;
      trace->sTrace = std::string("Cisco.LoginToDevice. ") + LarkspanLib::DescribeError(e) +
                      " [Cisco.LoginToDevice] [Step=" + sStep + "]";
    }
  }
  return iRC;
}

namespace {

constexpr const char* kNotSpecified = "[Cisco.GetInterfaceAttributes. Intf not specified]";

// True when the reply ends with the device's privileged prompt: a last line that is a host
// name and "#" (a "#" in a description or a banner sits on a line with blanks, or follows
// no host name).
bool EndsAtPrompt(const std::string& reply) { return EndsWithPrompt(reply, "#"); }

// Everything the device sends in answer to a command, up to and including its prompt.
// One read time-out bounds the whole reply, and the link bounds what it may hold.
// It grows in sData piece by piece, so a failure leaves the reply as far as it came.
void ReadReplyToPrompt(Platform::DeviceLink& link, std::string& sData) {
  const Platform::Deadline deadline(link.ReadTimeoutMs());
  sData = link.WaitForText("#", deadline.MsLeft());
  while (!EndsAtPrompt(sData)) sData += link.WaitForText("#", deadline.MsLeft());
}

// Where the device's error message begins: the "%" that starts a line of the reply (after
// blanks); npos when no line does. A "%" elsewhere (a description, a load figure) is data.
size_t DeviceErrorAt(const std::string& reply) {
  size_t lineStart = 0;
  for (;;) {
    size_t i = lineStart;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    if (i < reply.size() && reply[i] == '%') return i;
    size_t lineEnd = reply.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string::npos) return std::string::npos;
    lineStart = lineEnd + 1;
  }
}

// A byte counter of the reply: a signed decimal that is not negative. Raises EConvertError
// for anything else, as for any text that does not convert.
int64_t ByteCounter(const std::string& text) {
  const int64_t value = LarkspanLib::StrToInt64(text);
  if (value < 0)
    throw LarkspanLib::EConvertError("'" + text + "' is not a valid byte counter: it is negative");
  return value;
}

// The reply as a trace shows it: whole, or its head when it is longer than a trace keeps.
std::string TraceData(const std::string& reply) {
  if (reply.size() <= kMaxTraceDataBytes) return reply;
  return reply.substr(0, kMaxTraceDataBytes) + "... (" + std::to_string(reply.size()) + " bytes in all)";
}

// True when the first "line protocol is " of the reply goes on with the word "up": the
// status line comes first, before any description that might quote such a text, and
// "up (connected)", "up (looped)" and a bare "up" at the line end all count.
bool LineProtocolUp(const std::string& reply) {
  static const std::string kMarker = "line protocol is ";
  const size_t at = reply.find(kMarker);
  if (at == std::string::npos) return false;
  const std::string_view rest = std::string_view(reply).substr(at + kMarker.size());
  return rest.starts_with("up") && (rest.size() == 2 || !std::isalnum(static_cast<unsigned char>(rest[2])));
}

// A rate line of the reply: the interval it averages over and its figure (bits per second).
struct tRateLine {
  std::string sInterval;  // "5 minute", "30 second"
  std::string sFigure;    // the text after "input rate " / "output rate " up to a blank
};

// The rate line of `direction` ("input" or "output"): a line that begins (after blanks) with
// an interval, a number and a unit, "second" or "minute" ("30 second", "5 minute"), followed
// by " input rate ". The "5 minute" line wherever the reply has one, else the first line of
// another interval; none when the reply has no such line.
std::optional<tRateLine> RateLine(std::string_view reply, const std::string& direction) {
  const std::string marker = " " + direction + " rate ";
  std::optional<tRateLine> first;
  size_t lineStart = 0;
  while (lineStart < reply.size()) {
    size_t lineEnd = reply.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = reply.size();
    std::string_view line = reply.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    const size_t at = line.find(marker);
    if (at == std::string_view::npos || line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
      continue;
    const std::string_view interval = line.substr(0, at);
    if (!interval.ends_with(" second") && !interval.ends_with(" minute")) continue;
    const std::string_view rest = line.substr(at + marker.size());
    tRateLine found{std::string(interval), std::string(rest.substr(0, rest.find(' ')))};
    if (interval == "5 minute") return found;
    if (!first) first = std::move(found);
  }
  return first;
}

// The load figure's numerator: "1/255" gives 1; text that does not convert gives 0.
double LoadNumerator(const std::string& load) {
  std::string s = load;
  size_t at = s.find("/255");
  if (at != std::string::npos) s.erase(at, 4);
  return LarkspanLib::SafeStrToFloat(s);
}

}  // namespace

void GetInterfaceAttributes(Platform::DeviceLink& link, const std::string& intf, tIntfAttributes& attrs) {
  if (intf.empty()) {
    attrs.sTrace = kNotSpecified;
    attrs.bValid = false;
    return;
  }
  attrs = tIntfAttributes{};
  attrs.sHost = link.Host();
  attrs.sIntf = intf;

  int iTrace = 0;
  std::string sData;
  try {
    iTrace = 1130;
    attrs.sTrace.clear();
    iTrace = 1140;
    if (!link.IsConnected()) {
      attrs.bValid = false;
      return;
    }
    try {
      iTrace = 1200;
      link.SendLine("show int " + intf);
      iTrace = 1210;
      sData.clear();
      iTrace = 1215;
      ReadReplyToPrompt(link, sData);

      iTrace = 1220;
      size_t errorAt = DeviceErrorAt(sData);
      if (errorAt != std::string::npos) {
        tIntfAttributes initial;
        attrs.sDescription = initial.sDescription;
        attrs.iBytesIn = initial.iBytesIn;
        attrs.iBytesOut = initial.iBytesOut;
        attrs.bIsUp = initial.bIsUp;
        attrs.iDuplex = initial.iDuplex;
        attrs.sSpeed = initial.sSpeed;
        attrs.sTrace = ExtractBetween(std::string_view(sData).substr(errorAt), "%", "\r\n");
        return;
      }

      iTrace = 1230;
      attrs.sDescription = ExtractBetween(sData, "Description: ", "\r");
      iTrace = 1240;
      attrs.sIPAddress = LarkspanLib::Trim(ExtractBetween(sData, "Internet address is ", "\r"));
      attrs.sReliability = LarkspanLib::Trim(ExtractBetween(sData, "reliability", ","));
      attrs.sTxLoad = LarkspanLib::Trim(ExtractBetween(sData, "txload", ","));
      attrs.dTxLoad = LoadNumerator(attrs.sTxLoad);
      attrs.sRxLoad = LarkspanLib::Trim(ExtractBetween(sData, "rxload", "\r"));
      attrs.dRxLoad = LoadNumerator(attrs.sRxLoad);
      iTrace = 1250;
      attrs.iBytesIn = ByteCounter(ExtractBetween(sData, "packets input, ", " "));
      iTrace = 1260;
      attrs.iBytesOut = ByteCounter(ExtractBetween(sData, "packets output, ", " "));
      iTrace = 1270;
      const std::optional<tRateLine> input = RateLine(sData, "input");
      attrs.iInputRate = LarkspanLib::StrToInt64(input ? input->sFigure : std::string());
      attrs.sRateInterval = input ? input->sInterval : std::string();
      iTrace = 1280;
      const std::optional<tRateLine> output = RateLine(sData, "output");
      attrs.iOutputRate = LarkspanLib::StrToInt64(output ? output->sFigure : std::string());
      iTrace = 1290;
      attrs.bIsUp = Contains(sData, " is up");
      attrs.bLineProtocolUp = LineProtocolUp(sData);
      iTrace = 1300;
      if (Contains(sData, "Full-duplex"))
        attrs.iDuplex = 0;
      else if (Contains(sData, "Half-duplex"))
        attrs.iDuplex = 1;
      else if (Contains(sData, "Auto-duplex"))
        attrs.iDuplex = 2;
      iTrace = 1310;
      attrs.sSpeed = ExtractBetween(sData, "-duplex, ", ",");
      attrs.bValid = true;
    } catch (const std::exception& e) {
      attrs.bValid = false;
      // What a failed wait had received is part of the reply as far as it came.
      sData += link.TakeReceived();
      attrs.sTrace = std::string("Cisco.GetInterfaceAttributes. ") + LarkspanLib::DescribeError(e) +
                     " [Cisco.GetInterfaceAttributes] [Intf=" + intf + "] [iTrace=" + std::to_string(iTrace) +
                     "] [sData=" + TraceData(sData) + "]";
    }
  } catch (const std::exception& e) {
    attrs.bValid = false;
    attrs.sTrace = std::string("Cisco.GetInterfaceAttributes.") + LarkspanLib::DescribeError(e) +
                   " [Cisco.GetInterfaceAttributes2] iTrace=" + std::to_string(iTrace);
  }
}

}  // namespace Cisco
