/*
 * Builds the two texts of a report failure and stores them, one in the event log and one in the
 * slot's registry record. Only the registry text carries the time and the step.
 */
#include "diag/trace.h"

#include "diag/event_log.h"
#include "history/layout.h"
#include "settings/slots.h"
#include "support/errors.h"

namespace Diag {

namespace {
// A percent sign, the tag, the level, the message number: the head of both trace texts.
const char* const kTraceHead = "%LRKSVC-1-20002: ";
}  // namespace

std::string EventTraceText(const std::string& message, const std::string& className) {
  return kTraceHead + message + " (" + className + ")";
}

std::string RecordTraceText(Platform::tPlatform& p, const std::string& message, const std::string& className,
                            int64_t step) {
  // The -1 makes TimeStampText read the clock. "Timeout", "ELinkError" and step 7 at noon end in
  // "12:00:00.000 Timeout (ELinkError) Trace=7".
  return kTraceHead + TimeStampText(p, -1) + " " + message + " (" + className +
         ") Trace=" + std::to_string(step);
}

void WriteReportFailure(Platform::tPlatform& p, int N, const std::string& message,
                        const std::string& className, int64_t step) {
  WriteEventLog(p, 4, 4, 100, EventTraceText(message, className), "Cisco");
  // Runs even when the event entry was dropped, and its time is taken only now, after that
  // attempt.
  WriteRegString(p, Settings::sCompany, History::InterfaceSubkey(N), "Exception",
                 RecordTraceText(p, message, className, step));
}

void WriteReportFailure(Platform::tPlatform& p, int N, const std::exception& error, int64_t step) {
  WriteReportFailure(p, N, error.what(), LarkspanLib::ErrorClassName(error), step);
}

}  // namespace Diag
