// The "show int" reply parser on any bytes a device may send, through a scripted link, so
// that the real waits (the reply up to its prompt, the bound on a reply) and the parser run.
//
// Input: the two choice bytes of tDeviceScript::FromInput (harness flag bit 0: an empty
// interface name), then the device bytes. Checks: the record is as the header of
// device/cisco.h promises it for every way the parse ends, its counters are never negative,
// a trace stays bounded, and nothing but the one command is sent.
#include <cmath>

#include "device/cisco.h"
#include "fuzz_support.h"
#include "support/text.h"

using Fuzz::ScriptedLink;

namespace {

// True when a line of the reply begins with "%" after blanks (spaces, tabs): the device
// refused the command.
bool HasDeviceError(std::string_view reply) {
  for (size_t lineStart = 0; lineStart <= reply.size();) {
    size_t i = lineStart;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    if (i < reply.size() && reply[i] == '%') return true;
    const size_t lineEnd = reply.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) break;
    lineStart = lineEnd + 1;
  }
  return false;
}

// A failure's trace as device/cisco.h writes it: "Cisco.GetInterfaceAttributes. <message>
// (<class>) [Cisco.GetInterfaceAttributes] [Intf=<intf>] [iTrace=<step>] [sData=<reply>]",
// the reply whole up to kMaxTraceDataBytes, else its head and "... (<n> bytes in all)".
// The message itself is short: the reply shows only in its own part, within that bound.
void CheckFailureTrace(const std::string& trace, const std::string& intf, const std::string& reply) {
  const std::string data = reply.size() <= Cisco::kMaxTraceDataBytes
                               ? reply
                               : reply.substr(0, Cisco::kMaxTraceDataBytes) + "... (" +
                                     std::to_string(reply.size()) + " bytes in all)";
  const std::string tail = "] [sData=" + data + "]";
  FUZZ_CHECK(trace.starts_with("Cisco.GetInterfaceAttributes. ") && trace.ends_with(tail), trace);
  const std::string_view head = std::string_view(trace).substr(0, trace.size() - tail.size());
  const std::string steps = " [Cisco.GetInterfaceAttributes] [Intf=" + intf + "] [iTrace=";
  const size_t at = head.rfind(steps);
  FUZZ_CHECK(at != std::string_view::npos && head.size() - at - steps.size() == 4, trace);
  FUZZ_CHECK(at <= 1024, "a message of " + std::to_string(at) + " bytes: " + trace.substr(0, 300) + "...");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::InputReader in(data, size);
  const Fuzz::tDeviceScript script = Fuzz::tDeviceScript::FromInput(in);
  const std::string intf = (script.Flags & 1) ? "" : "gi5/34";
  ScriptedLink link(script, 1000);
  link.OpenLink(5000);

  Cisco::tIntfAttributes a;
  a.sDescription = "left from before";
  Cisco::GetInterfaceAttributes(link, intf, a);

  if (intf.empty()) {
    FUZZ_CHECK(a.sTrace == "[Cisco.GetInterfaceAttributes. Intf not specified]");
    FUZZ_CHECK(!a.bValid && a.sDescription == "left from before");
    FUZZ_CHECK(link.Sent.empty());
    return 0;
  }
  FUZZ_CHECK(link.Sent.size() == 1 && link.Sent[0] == "show int " + intf);
  FUZZ_CHECK(a.sHost == link.Host() && a.sIntf == intf);
  FUZZ_CHECK(a.iBytesIn >= 0 && a.iBytesOut >= 0,
             std::to_string(a.iBytesIn) + " " + std::to_string(a.iBytesOut));
  FUZZ_CHECK(a.iDuplex >= -1 && a.iDuplex <= 2);
  FUZZ_CHECK(std::isfinite(a.dTxLoad) && std::isfinite(a.dRxLoad));
  FUZZ_CHECK(!a.bLineProtocolUp || a.bIsUp);
  // What the link held at once stays within the bound on a reply (plus the last piece).
  FUZZ_CHECK(link.iMostBuffered <= script.iMaxReplyBytes + static_cast<int64_t>(script.iMaxPiece));
  if (link.iFailures > 0) {
    // The link failed while the reply came: the failure's trace, with the reply as far as it
    // came (cut at kMaxTraceDataBytes), nothing parsed.
    FUZZ_CHECK(!a.bValid && a.iBytesIn == 0 && a.iBytesOut == 0 && a.sDescription.empty());
    CheckFailureTrace(a.sTrace, intf, link.sDelivered);
  } else if (HasDeviceError(link.sDelivered)) {
    // The device's own error: its line, after the "%", to the line end; counters 0.
    FUZZ_CHECK(!a.bValid && a.iBytesIn == 0 && a.iBytesOut == 0 && a.sDescription.empty() && a.iDuplex == -1);
    FUZZ_CHECK(!LarkspanLib::Contains(a.sTrace, "\r\n"));
  } else if (!a.bValid) {
    // A counter that did not convert.
    CheckFailureTrace(a.sTrace, intf, link.sDelivered);
  } else {
    FUZZ_CHECK(a.sTrace.empty(), a.sTrace);
  }
  return 0;
}
