/*
 * Logs in to a device over a link and turns its interface status into records. Both routes run in
 * the same order: open, log in, read, close. PollSlot stores the result in the shared
 * Settings::Slots and turns a std::exception from the link into a record, while
 * ReadInterfacesStatus touches no slot and lets such errors reach its caller. ReadInterfaceStatus
 * is the latter with a list of one.
 */
#include "device/poll.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/window_services.h"
#include "settings/slots.h"
#include "support/errors.h"

namespace Cisco {

namespace {
constexpr int kOpenLinkTimeoutMs = 5000;
}

std::string AuthFailedMessage(const std::string& host, const std::string& user, int iRC) {
  return "Failed to authenticate to '" + host + "'" + " as " + "'" + user + "'" +
         " [iRC=" + std::to_string(iRC) + "]";
}

void CompleteTrace(tIntfAttributes& attrs, const tLoginTrace& login) {
  if (!attrs.bValid && attrs.sTrace.empty()) attrs.sTrace = login.sTrace;
}

void PollSlot(Platform::tPlatform& p, int N, tIntfAttributes* parsed, tLoginTrace* loginTrace) {
  Settings::tLarkspanRec& slot = Settings::Slots[N];  // std::out_of_range for a number that is no slot
  slot.dtLastPolled = p.clock->Now();

  std::unique_ptr<Platform::DeviceLink> link =
      Platform::NewDeviceLink(slot.sDevice, Platform::LinkBoundsOf(p));
  tIntfAttributes attrs;
  try {
    link->OpenLink(kOpenLinkTimeoutMs);
    tLoginTrace login;
    int iRC = LoginToDevice(p, *link, slot.sUser, slot.sPassword, &login);
    // Copied before the result is tested, so a refused login delivers its trace too. If OpenLink
    // or LoginToDevice throws, the caller's trace keeps its old content.
    if (loginTrace) *loginTrace = login;
    if (iRC < 1) {
      p.Window->ShowMessage(AuthFailedMessage(link->Host(), slot.sUser, iRC));
    } else {
      GetInterfaceAttributes(*link, slot.sInterface, attrs);
      if (parsed) {
        *parsed = attrs;
        // Only the caller's copy is completed; the slot takes its values from attrs, which has no
        // field for the login's trace to change there.
        CompleteTrace(*parsed, login);
      }
      p.Window->SetArrowCursor();
      // Each previous value must be saved before its counter is overwritten. With iBytesIn at 1000
      // and a reading of 1500, the slot ends with 1000 and 1500; in the other order both would be
      // 1500 and the difference lost.
      slot.iBytesInPrev = slot.iBytesIn;
      slot.iBytesIn = attrs.iBytesIn;
      slot.iBytesOutPrev = slot.iBytesOut;
      slot.iBytesOut = attrs.iBytesOut;
      slot.sDescription = attrs.sDescription;
    }
  } catch (const std::exception& e) {
    // An unreachable device or a failing link ends the poll silently; only a caller that
    // asked for the record learns why.
    if (parsed) {
      parsed->bValid = false;
      parsed->sTrace = LarkspanLib::DescribeError(e);
    }
  }
  // The handler above does not return, so a refused login and a caught failure also come through
  // here.
  link->CloseLink();
}

void cmdGetDescriptionFromDeviceClick(Platform::tPlatform& p, const std::string& cmbIDText) {
  PollSlot(p, Settings::SlotNumber(cmbIDText));
}

int ReadInterfacesStatus(Platform::tPlatform& p, const std::string& device,
                         const std::vector<std::string>& intfs, const std::string& user,
                         const std::string& password,
                         const std::function<void(size_t, tIntfAttributes&)>& onRead, tLoginTrace* login) {
  std::unique_ptr<Platform::DeviceLink> link = Platform::NewDeviceLink(device, Platform::LinkBoundsOf(p));
  link->OpenLink(kOpenLinkTimeoutMs);
  tLoginTrace trace;
  const int iRC = LoginToDevice(p, *link, user, password, &trace);
  if (login) *login = trace;
  if (iRC >= 1) {
    for (size_t i = 0; i < intfs.size(); ++i) {
      tIntfAttributes attrs;
      GetInterfaceAttributes(*link, intfs[i], attrs);
      // Must precede the test below: a record without a trace may take one from the login that
      // names a link failure, and that ends the session as well.
      CompleteTrace(attrs, trace);
      // A failed wait leaves a reply half read, or none: the next command's answer could
      // not be told from it. The link's own failures name their class in the trace.
      const bool bUsable =
          attrs.bValid || (link->IsConnected() && attrs.sTrace.find("(ELink") == std::string::npos);
      // The callback gets a mutable record and may empty it, as ReadInterfaceStatus does by moving
      // it out, so bUsable is settled beforehand.
      onRead(i, attrs);
      if (!bUsable) break;
    }
  }
  link->CloseLink();
  return iRC;
}

int ReadInterfaceStatus(Platform::tPlatform& p, const std::string& device, const std::string& intf,
                        const std::string& user, const std::string& password, tIntfAttributes& attrs,
                        tLoginTrace* login) {
  return ReadInterfacesStatus(
      p, device, {intf}, user, password, [&](size_t, tIntfAttributes& read) { attrs = std::move(read); },
      login);
}

}  // namespace Cisco
