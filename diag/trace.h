// The trace texts of a failed traffic report and its failure report: one event log entry
// and the slot's last-exception record.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/platform.h"

namespace Diag {

// "%LRKSVC-1-20002: " + message + " (" + className + ")"
std::string EventTraceText(const std::string& message, const std::string& className);

// "%LRKSVC-1-20002: " + TimeStampText(now) + " " + message + " (" + className + ") Trace=" + step
std::string RecordTraceText(Platform::tPlatform& p, const std::string& message, const std::string& className,
                            int64_t step);

// The traffic report's failure handler for slot N, in this order:
//  1. WriteEventLog(4, 4, 100, EventTraceText, "Cisco");
//  2. WriteRegString(sCompany, "LarkspanSrvc\Interface" + N, "Exception", RecordTraceText):
//     the slot's last-exception record under HKEY_CURRENT_USER, replacing the previous one.
// The message and class name are those of `error` (ErrorClassName). Raises nothing; the
// result of the registry write is not looked at.
void WriteReportFailure(Platform::tPlatform& p, int N, const std::exception& error, int64_t step);
void WriteReportFailure(Platform::tPlatform& p, int N, const std::string& message,
                        const std::string& className, int64_t step);

}  // namespace Diag
