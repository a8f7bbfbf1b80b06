// The sampler's spool: a file on local disk that keeps the samples the store could not take
// (a database server that is down, a lost connection) until it takes them again, so that a
// sampler that is restarted meanwhile still has them.
//
// One line per sample, in the order the samples were taken:
//   N yyyy-mm-dd SECOND IN OUT CRC
// N the slot, the day and the second of the day (0 to 86399) as History::SplitMoment gives
// them (so the sample's number and day key are those WriteSample would give), IN and OUT
// the counters in decimal, CRC the CRC-32 of everything before the space in front of it, in
// eight lower-case hex digits. Lines are appended and made durable (fsync) a batch at a
// time. A write cut short by a crash leaves at most a last line without its line end or
// with a checksum that does not match: it is read as damaged and dropped, never as a sample
// with other values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/samples.h"

namespace Service {

// One sample on its way to the store.
struct tStoredSample {
  int N = 0;
  History::tSampleMoment Moment;  // its day and second of the day
  int64_t iBytesIn = 0, iBytesOut = 0;
};

// The CRC-32 (IEEE 802.3, as zlib's crc32) of `bytes`.
uint32_t Crc32(std::string_view bytes);

// The spool's line of a sample, with its line end.
std::string SpoolLine(const tStoredSample& sample);

// A line of the spool (without its line end) as a sample; nothing when it is not one: a
// wrong count of fields, a field that is not a number or a date, a slot below 1, a second
// outside the day, a checksum that does not match.
std::optional<tStoredSample> ParseSpoolLine(std::string_view line);

// What a spool file holds.
struct tSpoolContents {
  std::vector<tStoredSample> Samples;  // in the file's order
  int iDamaged = 0;                    // lines dropped: damaged, or the last one cut short
  int64_t iBytes = 0;                  // the bytes of the whole lines that hold samples
};

// The samples of the spool file `fileName`; nothing for a file that does not exist. A last
// line without a line end (a write cut short) is damaged. Raises LarkspanLib::EInOutError
// naming the file when it cannot be read.
tSpoolContents ReadSpool(const std::string& fileName);

// The spool file of one sampler: held with an exclusive lock (flock) for as long as the
// object lives, so that two samplers never share one.
class SampleSpool {
 public:
  // Creates the file's folder (mode 0700) and the file (mode 0600) when missing, locks it,
  // and reads what it holds (ReadSpool); when a line was damaged the file is written anew
  // with the whole ones only, so that what is appended later starts on a line of its own.
  // Raises LarkspanLib::EInOutError naming the file when it cannot be created, read or
  // locked (another sampler holds it: "in use by another sampler").
  SampleSpool(std::string fileName, int64_t maxBytes);
  ~SampleSpool();
  SampleSpool(const SampleSpool&) = delete;
  SampleSpool& operator=(const SampleSpool&) = delete;

  // What the file held when it was opened.
  const tSpoolContents& Loaded() const { return Initial; }

  // Appends the samples that fit below the bound, in order, and makes them durable (fsync)
  // before it returns. Returns how many were appended: the first ones of `samples`, the rest
  // did not fit. Raises LarkspanLib::EInOutError naming the file when they cannot be
  // written (then the file may hold some of them, whole lines only but for a torn last one).
  size_t Append(const std::vector<tStoredSample>& samples);

  // Replaces the file's contents with `samples` in one step (a new file renamed over it,
  // durable first): an empty list leaves an empty file. Raises LarkspanLib::EInOutError
  // naming the file (the old contents then stay).
  void Replace(const std::vector<tStoredSample>& samples);

  const std::string& FileName() const { return sFileName; }
  int64_t Bytes() const { return iBytes; }
  int64_t MaxBytes() const { return iMaxBytes; }

 private:
  std::string sFileName;
  int64_t iMaxBytes;
  int64_t iBytes = 0;  // of the file, as this object wrote it
  int iLockFd = -1;
  tSpoolContents Initial;
};

}  // namespace Service
