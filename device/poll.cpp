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
  if (N < 1 || N > Settings::kSlotCount)
    throw std::out_of_range("Slot number " + std::to_string(N) + " out of range");
  Settings::tLarkspanRec& slot = Settings::Slots[N];
  slot.dtLastPolled = p.clock->Now();

  std::unique_ptr<Platform::DeviceLink> link =
      Platform::NewDeviceLink(slot.sDevice, Platform::LinkBoundsOf(p));
  tIntfAttributes attrs;
  try {
    link->OpenLink(kOpenLinkTimeoutMs);
    tLoginTrace login;
    int iRC = LoginToDevice(p, *link, slot.sUser, slot.sPassword, &login);
    if (loginTrace) *loginTrace = login;
    if (iRC < 1) {
      p.Window->ShowMessage(AuthFailedMessage(link->Host(), slot.sUser, iRC));
    } else {
      GetInterfaceAttributes(*link, slot.sInterface, attrs);
      if (parsed) {
        *parsed = attrs;
        CompleteTrace(*parsed, login);
      }
      p.Window->SetArrowCursor();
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
  link->CloseLink();
}

void cmdGetDescriptionFromDeviceClick(Platform::tPlatform& p, const std::string& cmbIDText) {
  PollSlot(p, Settings::SlotNumber(cmbIDText));
}

int ReadInterfaceStatus(Platform::tPlatform& p, const std::string& device, const std::string& intf,
                        const std::string& user, const std::string& password, tIntfAttributes& attrs,
                        tLoginTrace* login) {
  std::unique_ptr<Platform::DeviceLink> link = Platform::NewDeviceLink(device, Platform::LinkBoundsOf(p));
  link->OpenLink(kOpenLinkTimeoutMs);
  tLoginTrace trace;
  int iRC = LoginToDevice(p, *link, user, password, &trace);
  if (iRC >= 1) {
    GetInterfaceAttributes(*link, intf, attrs);
    CompleteTrace(attrs, trace);
  }
  if (login) *login = trace;
  link->CloseLink();
  return iRC;
}

}  // namespace Cisco
