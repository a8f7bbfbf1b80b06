// The device's command line: login and terminal set-up, and the "show int" parser.
//
// Both routines work on a DeviceLink that the caller has opened and frees; every wait on
// the device is bounded by the link's read time-out. Neither passes a failure on: the login
// turns it into its result code, the parser into bValid and sTrace of the record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device_link.h"
#include "platform/platform.h"

namespace Cisco {

// Result codes of LoginToDevice (iRC).
constexpr int kLoginFailed = 0;  // not logged in
constexpr int kLoggedIn = 4;     // a prompt (or a new "Username" prompt) was reached

// Where a login's exchange with the device failed, for a caller that reports it. The
// steps: "Username", "Password" (or, on a link that logs in itself, "authentication"),
// "prompt" (the reply to the password), "en", "enable password", "terminal length" (each
// the line sent and the wait that follows it).
struct tLoginTrace {
  std::string sStep;     // the step the link failed at; empty when it did not fail
  std::string sTrace;    // "Cisco.LoginToDevice. <message> (<class>) [Cisco.LoginToDevice]
                         // [Step=<step>]"; empty when the link did not fail
  std::string sProblem;  // the enable password was refused or is not configured: one line
                         // that names the setting (EnablePasswordProblem); empty otherwise
};

// The line that says a device refused the enable password (bConfigured) or asked for one
// that is not configured, naming the setting and its environment variable; `where` is the
// device's "host:port".
std::string EnablePasswordProblem(const std::string& where, bool bConfigured);

// Logs in at the device's command line over an open link:
//   - on a link that logs in itself (SSH): link.Authenticate(user, password) in place of
//     the two steps below; a refusal closes the link and gives 0, as "Authentication
//     failed" does; the reply after it is read as the reply to a password;
//   - user not empty: waits for "Username", sends the user name;
//   - waits for "Password", sends the password;
//   - reads one character at a time, letting p.Window->ProcessMessages() run after each,
//     until the reply ends at a prompt: its last line a host name and "#" or ">" with
//     nothing after it (what the link holds already is looked at), or a line beginning with
//     "Username" (a new "Username: " prompt). A "#" or ">" of a banner (a box of "#" lines,
//     "-> NOC") or of any other text does not end it;
//   - "Authentication failed" in that reply: closes the link, result 0;
//   - a prompt ending in ">" (user mode): sends "en", waits for "Password", sends
//     Settings::EnablePassword, waits for "#"; a device that asks for the password again
//     instead has refused it (or the empty line sent when none is configured): the link is
//     closed at once and the trace's sProblem says so (the result stays 4, as for any
//     failure after the reply to the password);
//   - sends "terminal length 500" and waits for "#"; result 4.
// Result 0 also when the link is not open on entry (nothing is sent) or when the link fails
// (closes, breaks, a wait times out, an answer passes the link's bound, a stop) before the
// reply after the password is complete; a failure after that ends the routine with 4.
// Never raises; when `trace` is given, a failure of the link is written into it (it is
// left alone otherwise). After a failure the link holds nothing of the failed wait's
// answer (TakeReceived is empty): the caller's next line starts a clean exchange. The whole wait for the
// prompt after the password is bounded by one read time-out, as every other wait, and its deadline is looked
// at on every character; each character costs the same however long the reply grows.
int LoginToDevice(Platform::tPlatform& p, Platform::DeviceLink& link, const std::string& user,
                  const std::string& password, tLoginTrace* trace = nullptr);

// The parsed status of one interface ("show int" reply). Fields in this order.
struct tIntfAttributes {
  std::string sHost;             // the link's Host
  std::string sIntf;             // interface name as asked for
  std::string sDescription;      // "Description: " to CR, not trimmed
  std::string sIPAddress;        // "Internet address is " to CR, trimmed
  int64_t iBytesIn = 0;          // input byte counter
  int64_t iBytesOut = 0;         // output byte counter
  int64_t iInputRate = 0;        // input rate, bits per second, averaged over sRateInterval
  int64_t iOutputRate = 0;       // output rate, bits per second, averaged over sRateInterval
  std::string sRateInterval;     // "5 minute" where the reply has that line, else e.g. "30 second"
  std::string sReliability;      // as printed, e.g. "255/255"
  std::string sTxLoad;           // as printed, e.g. "1/255"
  double dTxLoad = 0;            // numerator of sTxLoad
  std::string sRxLoad;           // as printed
  double dRxLoad = 0;            // numerator of sRxLoad
  bool bIsUp = false;            // the reply holds " is up"
  bool bLineProtocolUp = false;  // the status line says "line protocol is up" (see below)
  int32_t iDuplex = -1;          // -1 not reported, 0 full, 1 half, 2 auto
  std::string sSpeed;            // "-duplex, " to ",", not trimmed
  bool bValid = false;           // the whole reply was parsed
  std::string sTrace;            // why not (empty after a good parse and when not connected)
};

// Sends "show int " + intf over a logged-in link, collects the reply up to the device's
// prompt and fills attrs from it. Never raises; the outcome is in attrs:
//   - intf empty: sTrace "[Cisco.GetInterfaceAttributes. Intf not specified]", bValid
//     false, nothing else touched, nothing sent;
//   - otherwise every field is first set to its initial value (sHost the link's Host,
//     sIntf the name); link not open: bValid false, sTrace empty;
//   - a line of the reply beginning with "%" (after blanks) is the device's error:
//     sTrace is the text after that "%" to the line end, the counters 0, bValid false;
//   - a failure while sending, waiting (the link closes, breaks, the wait times out, the
//     reply passes the link's bound, a stop) or converting a counter (a byte counter that
//     is not a number or is negative) stops the parse there: the fields filled so far keep
//     their values and sTrace reads "Cisco.GetInterfaceAttributes. <message> (<class>)
//     [Cisco.GetInterfaceAttributes] [Intf=<intf>] [iTrace=<step>] [sData=<reply so far>]",
//     where a reply longer than kMaxTraceDataBytes shows its first kMaxTraceDataBytes
//     followed by "... (<n> bytes in all)";
//   - the rates: the "5 minute input rate " / "5 minute output rate " lines where the reply
//     has them, else the first line of another interval the device averages over (its
//     load-interval: "30 second input rate ", "1 minute input rate "); sRateInterval names
//     the interval of the input line ("5 minute", "30 second"). A reply without any rate
//     line fails at its step as a counter that does not convert;
//   - bLineProtocolUp (with bIsUp): the first "line protocol is " of the reply, which is
//     on the interface's status line ("Gi5/34 is up, line protocol is up (connected)"),
//     goes on with the word "up"; bIsUp, true for " is up" anywhere, is also true for an
//     interface that is up while its line protocol is down;
//   - bValid true after a complete parse.
// The reply ends when the text received ends with the prompt: a last line that is a host
// name and "#" (the prompt comes last without a line end), so a "#" inside the output does
// not cut it short; the whole wait is bounded by one read time-out.
// How much of a reply a failure trace shows: a real reply is a few kilobytes; more comes
// only from a device that floods, and a trace is read by people and kept in journals.
constexpr size_t kMaxTraceDataBytes = 16384;

void GetInterfaceAttributes(Platform::DeviceLink& link, const std::string& intf, tIntfAttributes& attrs);

}  // namespace Cisco
