// The traffic report ("General XLS"): a workbook of one slot's traffic built from the
// counter history, written into the output folder and opened with the shell.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/datetime.h"

namespace Report {

// Builds the workbook of slot N (1..5) from Slots[N] (sDevice, sInterface, dtLastPolled),
// sOutputPath and sCompany, with three sheets:
//  - the day sheet (named sDevice without its scheme, Platform::DeviceNameOf, as the file
//    below; its title shows sDevice as typed): every sample of the day before dtLastPolled with the
//    bytes in and out since the sample before, as formulas on the readings as stored; the
//    day's first sample, and any sample after a reading "0", only sets the base;
//  - "YTD(Days)": the daily totals of dtLastPolled's year up to its day; totals that are
//    missing are rolled up first (History::RollupDay, which stores them); a day whose
//    totals are still missing gets no row;
//  - "YTD(Months)": monthly sums of the daily totals from January 2010 to December of the
//    current year (p.clock), each day counted once in its own month.
// Every sheet ends with a total row when it has a data row; the title of the day sheet
// carries p.clock's date, the workbook's creation time is p.clock's time in UTC. Writes the
// file
//   sOutputPath + DeviceNameOf(sDevice) + "(" + sInterface + ")-" + "yyyy-mm-dd" of dtLastPolled + ".xls"
// ("/" in the part after sOutputPath replaced by "-") with the workbook text and CR LF,
// replacing an earlier file, and returns its name.
// Reads each history key once (the day key, each year key) and walks the numbers present.
// Creates the day key when missing. Writes event log entries 50004 and 50005 (source
// "Cisco.ExtractDataFromReg") once the workbook text is complete.
// Returns "" when no file was written:
//  - the year key of dtLastPolled's year does not exist (no event, no failure record);
//  - the file cannot be written (the two events have been written);
//  - any failure on the way (a reading or a total that is not a decimal integer, a value of
//    a non-string type, a day key that cannot be created): the failure report of slot N
//    (event 100 from "Cisco" and the "Exception" value under HKEY_CURRENT_USER, with the
//    step the run had reached).
// Raises nothing.
std::string ExtractDataFromReg(Platform::tPlatform& p, int N);

// The year key whose daily totals the report of slot N (1..5) shows, that of the year of
// Slots[N].dtLastPolled, when it does not exist (without it the report writes no file),
// with a day whose rollup creates it: the report day when it lies in that year (a whole
// day), else the day of the last poll. Nothing when the key exists. Creates nothing.
// Raises ERegistryError when the store cannot be read.
struct tMissingYearKey {
  std::string sYearKey;
  LarkspanLib::TDateTime dtRollupDay = 0;
};
std::optional<tMissingYearKey> MissingYearKey(Platform::tPlatform& p, int N);

// The "General XLS" command for the slot in `cmbIDText` ("1".."5"; raises EConvertError
// for anything else): asks "Generate XLS for <interface> on <device>?" and, only on Yes,
// runs ExtractDataFromReg under the busy cursor; then opens the file with the shell
// (p.Window->OpenDocument) or shows "Failed to created XLS. Check that the file isnt
// already open?". Returns the file name written, "" when none was (not confirmed or failed).
std::string cmdExtractFromRegistryClick(Platform::tPlatform& p, const std::string& cmbIDText);

}  // namespace Report
