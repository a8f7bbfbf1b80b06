/*
 * Writes diagnostics to the event log and the user's registry store, and formats the time stamps
 * used in them. Both writers catch whatever their write throws, so a caller already handling a
 * failure does not get a second one from it; only the registry writer reports the outcome.
 */
#include "diag/event_log.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "support/text.h"

namespace Diag {

namespace {
constexpr size_t kMaxSourceLength = 259;
constexpr int64_t kMsPerDay = 86400000;
}  // namespace

void WriteEventLog(Platform::tPlatform& p, uint16_t type, uint16_t category, uint32_t id,
                   const std::string& text, const std::string& source) {
  bool bWritten = false;
  try {
    std::string sSource = source.empty() ? p.Window->ApplicationTitle() : source;
    if (sSource.size() > kMaxSourceLength) sSource.resize(kMaxSourceLength);
    p.Events->ReportEvent(type, category, id, sSource, "\r\n\r\n" + text);
    bWritten = true;
  } catch (...) {
    // An entry that cannot be written is dropped, as by an event log that cannot be opened.
  }
  if (!bWritten) p.Window->ProcessMessages();
}

std::string TimeStampText(Platform::tPlatform& p, LarkspanLib::TDateTime when) {
  if (when == -1) when = p.clock->Now();
  double whole = 0;
  double fraction = std::fabs(std::modf(when, &whole));
  // Rounding can reach a full day: a fraction of 0.999999999 gives 86400000, which the remainder
  // turns into 0, so the text reads 00:00:00.000 and not hour 24.
  int64_t ms = std::llround(fraction * kMsPerDay) % kMsPerDay;
  std::string sep(1, p.Regional.TimeSeparator);
  using LarkspanLib::ZeroPad;
  // For example, 45296789 ms gives 12 hours, 754 % 60 = 34 minutes, 45296 % 60 = 56 seconds and
  // 789 ms.
  return ZeroPad(ms / 3600000, 2) + sep + ZeroPad(ms / 60000 % 60, 2) + sep + ZeroPad(ms / 1000 % 60, 2) +
         "." + ZeroPad(ms % 1000, 3);
}

bool WriteRegString(Platform::tPlatform& p, const std::string& company, const std::string& subkey,
                    const std::string& name, const std::string& value) {
  try {
    Platform::TRegistry reg(*p.User);
    const std::string sPath = "\\SOFTWARE\\" + company + "\\" + subkey;
    reg.OpenKey(sPath, false);
    reg.CreateKey(sPath);
    // The results of the two calls before are ignored; this one decides whether the value is
    // written.
    if (!reg.OpenKey(sPath, true)) return false;
    reg.WriteString(name, value);
    reg.CloseKey();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Diag
