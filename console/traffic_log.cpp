#include "console/traffic_log.h"

#include <cmath>

#include "support/files.h"
#include "support/text.h"

namespace Console {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerStep = kMsPerDay / kDaySteps;  // 300000

// The columns of the file, in order.
const char* const kTrafficColumns[] = {"#", "TIME", "INPUT", "OUTPUT"};

// Milliseconds since local midnight of a date-time, after rounding it to the millisecond
// (the way its date and time are shown).
int64_t MsOfDay(LarkspanLib::TDateTime now) {
  int64_t ms = std::llround(now * static_cast<double>(kMsPerDay));
  int64_t rest = ms % kMsPerDay;
  return rest < 0 ? rest + kMsPerDay : rest;
}

}  // namespace

int DayStep(LarkspanLib::TDateTime now) { return static_cast<int>(MsOfDay(now) / kMsPerStep); }

std::string TrafficFileName(LarkspanLib::TDateTime now) {
  // The pattern has no separator, so the regional settings play no part.
  return "Larkspan_" + LarkspanLib::FormatDateTime("yyyymmdd", now, LarkspanLib::RegionalSettings{}) + ".csv";
}

std::string TrafficHeader() {
  std::string header;
  for (const char* column : kTrafficColumns) {
    if (!header.empty()) header += ',';
    // Appended piece by piece: no temporary string for the quoted column.
    header += '"';
    header += column;
    header += '"';
  }
  return header + "\r\n";
}

std::string TrafficRow(LarkspanLib::TDateTime now, int64_t iInput, int64_t iOutput,
                       const LarkspanLib::RegionalSettings& rs) {
  int64_t ms = MsOfDay(now);
  // The nearest mark; an exact half goes to the even step. Step 288 is the next midnight.
  int64_t mark = ms / kMsPerStep;
  int64_t rest = ms % kMsPerStep;
  if (rest * 2 > kMsPerStep || (rest * 2 == kMsPerStep && mark % 2 == 1)) ++mark;
  LarkspanLib::TDateTime markTime = static_cast<double>(mark * kMsPerStep) / static_cast<double>(kMsPerDay);
  return std::to_string(ms / kMsPerStep) + "," + LarkspanLib::FormatDateTime("HH:MM", markTime, rs) + "," +
         LarkspanLib::IntToStr(iInput) + "," + LarkspanLib::IntToStr(iOutput) + "\r\n";
}

void StartTrafficFile(LarkspanLib::TDateTime now) {
  LarkspanLib::WriteTextToFile(TrafficHeader(), TrafficFileName(now), false);
}

void AppendTrafficRow(LarkspanLib::TDateTime now, int64_t iInput, int64_t iOutput,
                      const LarkspanLib::RegionalSettings& rs) {
  LarkspanLib::WriteTextToFile(TrafficRow(now, iInput, iOutput, rs), TrafficFileName(now), true);
}

}  // namespace Console
