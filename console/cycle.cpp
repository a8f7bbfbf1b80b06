/*
 * Decides what a click does to the caller's timer, and carries out the tick that polls a slot,
 * fills the label texts and logs traffic. Both work on the shared Settings::Slots: a starting
 * click clears iBytesIn there, and a tick reports differences between the readings the slot holds.
 */
#include "console/cycle.h"

#include <stdexcept>

#include "console/traffic_log.h"
#include "device/poll.h"
#include "platform/clock.h"
#include "settings/slots.h"
#include "support/text.h"

namespace Console {

namespace {

Settings::tLarkspanRec& Slot(int N) {
  return Settings::Slots[N];  // raises std::out_of_range for a number that is no slot
}

// The live figures are plain differences of the last two readings, without wrap handling;
// computed in unsigned arithmetic so that absurd readings wrap instead of overflowing.
int64_t Difference(int64_t current, int64_t previous) {
  return static_cast<int64_t>(static_cast<uint64_t>(current) - static_cast<uint64_t>(previous));
}

}  // namespace

tTimerCommand cmdStartClick(bool bTimerEnabled, int N) {
  tTimerCommand command;
  if (bTimerEnabled) {
    command.sCaption = kStartTimerCaption;
    return command;
  }
  // Looked up before anything is set, so a bad number raises with nothing changed. A stopping
  // click returns earlier and never looks at N.
  Settings::tLarkspanRec& slot = Slot(N);
  command.bEnabled = true;
  command.sCaption = kStopTimerCaption;
  command.iIntervalMs = Settings::iPollSeconds * 1000;
  slot.iBytesIn = 0;
  command.bTickNow = true;
  return command;
}

tTickLabels Timer1Timer(Platform::tPlatform& p, int N, Cisco::tIntfAttributes* parsed) {
  Settings::tLarkspanRec& slot = Slot(N);
  tTickLabels labels;
  slot.dtLastPolled = p.clock->Now();
  Cisco::PollSlot(p, N, parsed);
  // The clock is read again, so a slow poll moves this time back. Dates count in days, hence the
  // division by 86400.
  LarkspanLib::TDateTime next = p.clock->Now() + Settings::iPollSeconds / 86400.0;
  labels.sLastPolled = LarkspanLib::DateToStr(slot.dtLastPolled, p.Regional) + " " +
                       LarkspanLib::TimeToStr(slot.dtLastPolled, p.Regional) + " " +
                       "Next poll:" + LarkspanLib::TimeToStr(next, p.Regional);
  labels.sDescription = slot.sDescription;
  if (slot.iBytesInPrev > 0) {
    int64_t iInput = Difference(slot.iBytesIn, slot.iBytesInPrev);
    int64_t iOutput = Difference(slot.iBytesOut, slot.iBytesOutPrev);
    labels.sBytesInput = LarkspanLib::IntToStr(iInput);
    labels.sBytesOutput = LarkspanLib::IntToStr(iOutput);
    // Must precede the append, so that the row lands in the new file.
    if (DayStep(p.clock->Now()) == 0) StartTrafficFile(p.clock->Now());
    AppendTrafficRow(p.clock->Now(), iInput, iOutput, p.Regional);
    labels.sException = slot.sException;
  }
  return labels;
}

}  // namespace Console
