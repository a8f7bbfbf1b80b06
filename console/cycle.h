// The poll cycle: "Start Timer" and the timer's tick.
//
// The cycle keeps no data of its own: it works on Slots[N] (N selected in cmbID) and
// iPollSeconds. The front ends (the window's Timer1 and cmdStart, larkspanctl monitor) own
// the timer; these routines say what to do with it and what the labels show.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace Cisco {
struct tIntfAttributes;
}

namespace Console {

// Captions of cmdStart: "Start Timer" at program start (the form's), these two after clicks.
inline constexpr const char* kStartTimerCaption = "Start timer";
inline constexpr const char* kStopTimerCaption = "Stop timer";

// What a click on "Start Timer" does to the timer.
struct tTimerCommand {
  bool bEnabled = false;  // the timer runs after the click
  std::string sCaption;   // the new caption of cmdStart
  int iIntervalMs = 0;    // when bEnabled: the interval to set before enabling it
  bool bTickNow = false;  // run Timer1Timer at once (after enabling the timer)
};

// cmdStartClick of slot N (the slot selected in cmbID), `bTimerEnabled` telling whether the
// timer runs. Running: the timer stops, caption "Start timer", nothing else. Stopped:
// caption "Stop timer", interval iPollSeconds * 1000 ms, Slots[N].iBytesIn := 0 (so the
// first tick takes a baseline), and a tick at once. Raises std::out_of_range for N outside
// 1..5 (before changing anything).
tTimerCommand cmdStartClick(bool bTimerEnabled, int N);

// The texts a tick gives the window's labels; a label without a text keeps what it shows.
struct tTickLabels {
  std::optional<std::string> sLastPolled;   // lblLastPolled
  std::optional<std::string> sDescription;  // lblDescription
  std::optional<std::string> sBytesInput;   // lblBytesInput
  std::optional<std::string> sBytesOutput;  // lblBytesOutput
  std::optional<std::string> sException;    // lblException
};

// One tick for slot N:
//   - Slots[N].dtLastPolled := p.clock->Now(); Cisco::PollSlot(p, N) (which swallows link
//     failures and shows a refused login through p.Window);
//   - sLastPolled := the short date and the long time (p.Regional) of dtLastPolled + " " +
//     "Next poll:" + the long time of now (read after the poll) + iPollSeconds;
//   - sDescription := the slot's sDescription;
//   - only when the slot's iBytesInPrev > 0: the two figures iBytesIn - iBytesInPrev and
//     iBytesOut - iBytesOutPrev (plain differences: no wrap handling, negative when a
//     counter fell), the day's traffic file started afresh when now is in day step 0, the
//     row appended (file errors swallowed), sException := the slot's sException.
// A poll that could not connect or log in leaves the counters, so the last figures are
// shown and logged again. When `parsed` is given it receives the poll's parsed record, as
// PollSlot hands it out (for a front end that reports a failed reading; the labels do
// not). Raises std::out_of_range for N outside 1..5.
tTickLabels Timer1Timer(Platform::tPlatform& p, int N, Cisco::tIntfAttributes* parsed = nullptr);

}  // namespace Console
