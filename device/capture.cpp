#include "device/capture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>

#include "device/cisco.h"
#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/window_services.h"
#include "support/files.h"
#include "support/tempfile.h"

namespace Cisco {

namespace {

constexpr int kOpenLinkTimeoutMs = 5000;
constexpr double kMsPerDay = 86400000.0;
// How long the device gets to answer the two lines that switch the debugging off.
constexpr int kSwitchOffWaitMs = 3000;
// What a capture text may pass its bound by before it is cut: the pieces the link reads at
// once, and the note.
constexpr size_t kPieceRoom = 65536;

// Milliseconds from now to end, rounded up (0 once end has come).
int MsUntil(LarkspanLib::TDateTime now, LarkspanLib::TDateTime end) {
  double ms = std::ceil((end - now) * kMsPerDay);
  if (ms <= 0) return 0;
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Switches the packet debugging off and stops the copying of debug output to this line.
// The answer (the echo of the second line, then the prompt) is awaited, so that the device
// has taken both lines before the link closes: closing with unread debug output resets the
// link, which can drop what was still queued for sending. Failures are ignored, because
// this also runs on the way out of a failed capture; the wait has a short bound of its own.
// Only what is still to be matched is kept of the answer, and the answers are bounded by
// maxReplyBytes again, so that a device that goes on flooding costs no more than that.
void SwitchDebuggingOff(Platform::DeviceLink& link, const std::string& sPrompt,
                        int64_t maxReplyBytes) noexcept {
  const std::string sLast = "terminal no monitor";
  const Platform::Deadline deadline(std::min(kSwitchOffWaitMs, link.ReadTimeoutMs()));
  link.SetMaxReplyBytes(maxReplyBytes);
  try {
    link.SendLine("no debug ip packet");
    link.SendLine(sLast);
    std::string sAnswer;  // the echo of sLast and the prompt after it, as far as still awaited
    bool bEchoed = false;
    for (;;) {
      sAnswer += link.WaitForText(sPrompt, deadline.MsLeft());
      if (!bEchoed) {
        const size_t echoAt = sAnswer.find(sLast);
        if (echoAt == std::string::npos) {
          sAnswer.erase(0, sAnswer.size() - std::min(sAnswer.size(), sLast.size() - 1));
          continue;
        }
        bEchoed = true;
        sAnswer.erase(0, echoAt + sLast.size());
      }
      if (sAnswer.find(sPrompt) != std::string::npos) break;
      sAnswer.erase(0, sAnswer.size() - std::min(sAnswer.size(), sPrompt.size() - 1));
    }
  } catch (const std::exception&) {
    // A link that failed or a device that no longer answers: nothing more can be done.
  }
  link.TakeReceived();
}

// Runs SwitchDebuggingOff when it goes out of scope while armed (a failure on the way).
struct tSwitchOffOnExit {
  Platform::DeviceLink& link;
  const std::string& sPrompt;
  int64_t iMaxReplyBytes;
  bool bArmed = false;
  ~tSwitchOffOnExit() {
    if (bArmed) SwitchDebuggingOff(link, sPrompt, iMaxReplyBytes);
  }
};

}  // namespace

std::string CaptureMessage(int seconds) {
  return "Will collect IP data for " + std::to_string(seconds) + " seconds";
}

std::string CaptureCutNote(int64_t maxBytes) {
  return "--- the capture was cut here: it reached its limit of " + std::to_string(maxBytes) + " bytes ---";
}

std::string cmdDebugIPPacketClick(Platform::tPlatform& p, const std::string& device, const std::string& user,
                                  const std::string& password, int seconds) {
  std::unique_ptr<Platform::DeviceLink> link = Platform::NewDeviceLink(device, Platform::LinkBoundsOf(p));
  return DebugIPPacketOverLink(p, *link, user, password, seconds);
}

std::string DebugIPPacketOverLink(Platform::tPlatform& p, Platform::DeviceLink& link, const std::string& user,
                                  const std::string& password, int seconds) {
  p.Window->ShowMessage(CaptureMessage(seconds));
  p.Window->SetBusyCursor();
  Platform::ArrowCursorOnExit arrow(*p.Window);
  // Closed on every way out, as freeing the link would.
  struct tCloseOnExit {
    Platform::DeviceLink& link;
    ~tCloseOnExit() { link.CloseLink(); }
  } closeOnExit{link};

  try {
    link.OpenLink(kOpenLinkTimeoutMs);
  } catch (const std::exception&) {
    // A failed connection attempt leaves the link closed, which is reported below.
  }
  const LarkspanLib::TDateTime dtEnd = p.clock->Now() + seconds / 86400.0;
  if (!link.IsConnected()) {
    p.Window->ShowMessage("Failed to connect to " + link.Host());
    return "";
  }
  if (LoginToDevice(p, link, user, password) <= 0) return "";

  link.SendLine("");
  const std::string sPrompt = link.WaitForText("#");
  link.SendLine("term mon");
  std::string sCapture = link.WaitForText(sPrompt);

  tSwitchOffOnExit switchOff{link, sPrompt, p.iMaxReplyBytes};
  switchOff.bArmed = true;
  // The debug output is one long answer to "debug ip packet": the capture's bound holds
  // for it, room for it taken at once, so that the text is never copied as it grows.
  const size_t iMaxBytes = static_cast<size_t>(std::max<int64_t>(0, p.iMaxCaptureBytes));
  link.SetMaxReplyBytes(std::max(p.iMaxReplyBytes, p.iMaxCaptureBytes));
  sCapture.reserve(sCapture.size() + iMaxBytes + kPieceRoom);
  link.SendLine("debug ip packet");
  bool bCut = false;
  for (LarkspanLib::TDateTime now = p.clock->Now(); now < dtEnd; now = p.clock->Now()) {
    try {
      sCapture += link.WaitForText("\r", MsUntil(now, dtEnd));
    } catch (const Platform::ELinkTimeout&) {
      // No line end came: a quiet device is no failure while collecting; the clock decides.
      continue;
    } catch (const Platform::ELinkOverflow&) {
      // More without a line end than the link holds: the capture is full.
      sCapture += link.TakeReceived();
      bCut = true;
      break;
    }
    p.Window->ProcessMessages();
    if (sCapture.size() >= iMaxBytes) {
      bCut = true;
      break;
    }
  }
  sCapture += link.TakeReceived();
  if (bCut || sCapture.size() > iMaxBytes) {
    sCapture.resize(std::min(sCapture.size(), iMaxBytes));
    sCapture += "\r\n" + CaptureCutNote(p.iMaxCaptureBytes);
  }

  switchOff.bArmed = false;
  SwitchDebuggingOff(link, sPrompt, p.iMaxReplyBytes);
  link.CloseLink();
  return OpenTextInTempFile(*p.Window, sCapture);
}

std::string OpenTextInTempFile(Platform::WindowServices& window, const std::string& text) {
  const std::string fileName = LarkspanLib::MakeTempFileName(".txt");
  LarkspanLib::FileWriter file(fileName, LarkspanLib::tWriteMode::wmReplace);
  // The text and its line end are written apart, so that a large capture is not copied.
  file.Write(text);
  file.Write("\r\n");
  file.Commit();
  window.OpenDocument(fileName);
  return fileName;
}

}  // namespace Cisco
