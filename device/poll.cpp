#include "device/poll.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "console/slots.h"
#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/window_services.h"

namespace Cisco {

namespace {
constexpr int kOpenLinkTimeoutMs = 5000;
}

std::string AuthFailedMessage(const std::string& host, const std::string& user, int iRC) {
  return "Failed to authenticate to '" + host + "'" + " as " + "'" + user + "'" + " [iRC=" + std::to_string(iRC) +
         "]";
}

void PollSlot(Platform::TPlatform& p, int N) {
  if (N < 1 || N > Console::kSlotCount) throw std::out_of_range("Slot number " + std::to_string(N) + " out of range");
  Console::tLarkspanRec& slot = Console::Slots[N];
  slot.dtLastPolled = p.clock->Now();

  std::unique_ptr<Platform::DeviceLink> link = Platform::NewDeviceLink(slot.sDevice, p.iReadTimeoutMs);
  tIntfAttributes attrs;
  try {
    link->OpenLink(kOpenLinkTimeoutMs);
    int iRC = LoginToDevice(p, *link, slot.sUser, slot.sPassword);
    if (iRC < 1) {
      p.Window->ShowMessage(AuthFailedMessage(link->Host(), slot.sUser, iRC));
    } else {
      GetInterfaceAttributes(*link, slot.sInterface, attrs);
      p.Window->SetArrowCursor();
      slot.iBytesInPrev = slot.iBytesIn;
      slot.iBytesIn = attrs.iBytesIn;
      slot.iBytesOutPrev = slot.iBytesOut;
      slot.iBytesOut = attrs.iBytesOut;
      slot.sDescription = attrs.sDescription;
    }
  } catch (const std::exception&) {
    // An unreachable device or a failing link ends the poll silently.
  }
  link->CloseLink();
}

void cmdGetDescriptionFromDeviceClick(Platform::TPlatform& p, const std::string& cmbIDText) {
  PollSlot(p, Console::SlotNumber(cmbIDText));
}

int ReadInterfaceStatus(Platform::TPlatform& p, const std::string& device, const std::string& intf,
                        const std::string& user, const std::string& password, tIntfAttributes& attrs) {
  std::unique_ptr<Platform::DeviceLink> link = Platform::NewDeviceLink(device, p.iReadTimeoutMs);
  link->OpenLink(kOpenLinkTimeoutMs);
  int iRC = LoginToDevice(p, *link, user, password);
  if (iRC >= 1) GetInterfaceAttributes(*link, intf, attrs);
  link->CloseLink();
  return iRC;
}

}  // namespace Cisco
