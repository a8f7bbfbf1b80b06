// The packet debug capture on any bytes a device may send: the login, the prompt, the answer
// to "term mon" and the collection loop, through a scripted link on a manual clock that
// each wait moves on by the time it would have taken, so that the collection ends.
//
// Input: one byte of capture choices (bits 0-2 the capture's bound, bits 3-4 the largest
// delay before a piece, bits 5-7 the seconds to collect), the two choice bytes of
// tDeviceScript::FromInput (harness flag bit 0: no user name; bit 1: the connection is
// refused), then the device bytes. Checks: debugging is switched off whenever it was
// switched on, the collection ends by its end time, the file holds at most the capture's
// bound and its cut note, the link is closed and the arrow cursor back on every way out,
// and a failure of the link is the only failure that comes out.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "device/capture.h"
#include "fuzz_support.h"
#include "settings/slots.h"
#include "support/text.h"

using Fuzz::ScriptedLink;

namespace {

const std::string kPassword = "pw-Fuzz7secret";
constexpr LarkspanLib::TDateTime kStart = 43000.5;

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Capture files go into the harness's own folder.
  setenv("TMPDIR", Fuzz::ScratchFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int64_t kBounds[8] = {1, 64, 100, 1000, 4096, 20000, 65536, 1 << 20};
  static const uint32_t kGaps[4] = {0, 100, 5000, 70000};
  static const int kSeconds[8] = {1, 1, 2, 5, 10, 60, 60, 600};
  Fuzz::InputReader in(data, size);
  const uint8_t choice = in.Byte();
  Fuzz::tDeviceScript script = Fuzz::tDeviceScript::FromInput(in);
  script.iMaxGapMs = kGaps[(choice >> 3) & 3];
  script.bOpenFails = (script.Flags & 2) != 0;
  const std::string user = (script.Flags & 1) ? "" : "monitor";
  const int seconds = kSeconds[choice >> 5];

  Fuzz::FuzzPlatform& fp = Fuzz::FuzzPlatform::Get();
  Platform::tPlatform& p = fp.Bundle();
  fp.window.Clear();
  fp.clock.tNow = kStart;
  p.iMaxReplyBytes = script.iMaxReplyBytes;
  p.iMaxCaptureBytes = kBounds[choice & 7];
  Settings::EnablePassword = "en-Fuzz9secret";
  ScriptedLink link(script, 1000, &fp.clock);

  std::string file;
  try {
    file = Cisco::DebugIPPacketOverLink(p, link, user, kPassword, seconds);
  } catch (const Platform::ELinkError&) {
    // The link failed after the login: nothing is written, as the header says.
  }

  FUZZ_CHECK(!fp.window.Messages.empty() && fp.window.Messages[0] == Cisco::CaptureMessage(seconds));
  FUZZ_CHECK(!fp.window.Cursor.empty() && fp.window.Cursor.front() == "busy" &&
             fp.window.Cursor.back() == "arrow");
  FUZZ_CHECK(!link.IsConnected());
  if (script.bOpenFails) {
    FUZZ_CHECK(file.empty() && link.Sent.empty() &&
               fp.window.Messages.back() == "Failed to connect to sw-fuzz");
    return 0;
  }

  // Debugging switched on is switched off again, and the collection ended by its end time
  // (a wait never runs past it; rounding to the millisecond aside).
  const size_t on = IndexOf(link.Sent, "debug ip packet");
  if (on != std::string::npos) {
    // (Once a line finds the link closed, nothing more can go out.)
    const size_t off = IndexOf(link.Sent, "no debug ip packet", on + 1);
    FUZZ_CHECK(off != std::string::npos);
    FUZZ_CHECK(!link.SentOk[off] || IndexOf(link.Sent, "terminal no monitor", off + 1) != std::string::npos);
    const LarkspanLib::TDateTime end = std::max(kStart + seconds / 86400.0, link.SentAt[on]);
    FUZZ_CHECK(link.SentAt[off] <= end + 2 / 86400000.0,
               std::to_string((link.SentAt[off] - end) * 86400000.0) + " ms late");
  } else {
    FUZZ_CHECK(file.empty());
  }
  // What the link held at once: one answer within its bound and the piece that passed it,
  // beside what the login's character-by-character read of the prompt left of its last
  // piece (less than a piece), which the next answer follows.
  FUZZ_CHECK(link.iMostBuffered <=
                 std::max(p.iMaxReplyBytes, p.iMaxCaptureBytes) + 2 * static_cast<int64_t>(script.iMaxPiece),
             std::to_string(link.iMostBuffered) + " bytes held at once");

  if (!file.empty()) {
    FUZZ_CHECK(fp.window.Opened.size() == 1 && fp.window.Opened[0] == file);
    const std::string text = Fuzz::ReadWholeFile(file);
    ::unlink(file.c_str());
    FUZZ_CHECK(text.size() >= 2 && text.ends_with("\r\n"));
    const std::string note = "\r\n" + Cisco::CaptureCutNote(p.iMaxCaptureBytes) + "\r\n";
    const size_t kept = text.ends_with(note) ? text.size() - note.size() : text.size() - 2;
    FUZZ_CHECK(kept <= static_cast<size_t>(p.iMaxCaptureBytes),
               std::to_string(kept) + " bytes kept of a bound of " + std::to_string(p.iMaxCaptureBytes));
  } else {
    FUZZ_CHECK(fp.window.Opened.empty());
  }
  return 0;
}
