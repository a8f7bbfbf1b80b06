/*
 * Turns samples into checksummed text lines and back, and keeps them in a file that one
 * SampleSpool at a time holds locked. Opening takes the lock first, then reads the lines, rewrites
 * the file if some were damaged, and starts the byte count that Append measures against the bound.
 * Append and Replace build their whole text in memory, write and sync it, and change that count
 * only after the commit.
 */
#include "service/sample_spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "history/layout.h"
#include "support/datetime.h"
#include "support/errors.h"
#include "support/files.h"

namespace Service {

namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // The polynomial is in reflected form: bits leave at the low end and the shift goes right,
      // which is why Crc32 picks its table entry by the low byte.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// The text of a line before its checksum.
std::string SpoolRecord(const tStoredSample& s) {
  std::string text = std::to_string(s.N);
  text += ' ';
  text += History::DayKeyName(s.Moment.dtDay);
  text += ' ';
  text += std::to_string(s.Moment.iSecond);
  text += ' ';
  text += std::to_string(s.iBytesIn);
  text += ' ';
  text += std::to_string(s.iBytesOut);
  return text;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  // Leading zeros are refused: 0 passes, 007 does not. from_chars stops quietly at the first
  // foreign character, so 12x is caught only by comparing the stopping place with the end.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && at == end;
}

// "yyyy-mm-dd" as the day it names; nothing for another text or a day that does not exist.
std::optional<LarkspanLib::TDateTime> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  // from_chars alone would take a minus sign or stop early at a letter, so each character is
  // checked first.
  auto digits = [](std::string_view t, int& v) {
    for (char c : t)
      if (c < '0' || c > '9') return false;
    return std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc();
  };
  if (!digits(text.substr(0, 4), y) || !digits(text.substr(5, 2), m) || !digits(text.substr(8, 2), d))
    return std::nullopt;
  try {
    const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(y, m, d);
    // Turning the day back into its key and comparing refuses a date that EncodeDate might take
    // but that is written differently.
    if (History::DayKeyName(day) != text) return std::nullopt;
    return day;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The error number is passed in because errno can change before the message is built; `what` must
// read well between "Cannot" and "the spool file".
[[noreturn]] void FailOn(const std::string& fileName, const char* what, int error) {
  throw LarkspanLib::EInOutError(std::string("Cannot ") + what + " the spool file " + fileName + ": " +
                                 std::strerror(error));
}

}  // namespace

uint32_t Crc32(std::string_view bytes) {
  const std::array<uint32_t, 256>& table = CrcTable();
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::string SpoolLine(const tStoredSample& sample) {
  std::string line = SpoolRecord(sample);
  char crc[16];
  // The checksum is computed before anything is added to the line, so it covers neither the space
  // in front of it nor the line end.
  std::snprintf(crc, sizeof crc, " %08x\n", Crc32(line));
  line += crc;
  return line;
}

std::optional<tStoredSample> ParseSpoolLine(std::string_view line) {
  std::array<std::string_view, 6> fields;
  size_t count = 0, at = 0;
  // The loop also runs when `at` equals the size, so a trailing space yields an empty last field
  // and an empty line counts as one field.
  while (at <= line.size()) {
    const size_t space = line.find(' ', at);
    const size_t end = space == std::string_view::npos ? line.size() : space;
    if (count == fields.size()) return std::nullopt;
    fields[count++] = line.substr(at, end - at);
    at = end + 1;
  }
  if (count != fields.size() || fields[5].size() != 8) return std::nullopt;
  uint32_t crc = 0;
  for (char c : fields[5])
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  std::from_chars(fields[5].data(), fields[5].data() + 8, crc, 16);
  // The 9 is the eight digits and the space before them; with six fields found, the line is always
  // longer than that.
  if (crc != Crc32(line.substr(0, line.size() - 9))) return std::nullopt;
  tStoredSample s;
  std::optional<LarkspanLib::TDateTime> day = ParseDay(fields[1]);
  // The sign is taken off first so that the zero rule applies to the digits: -12 is read as 12 and
  // negated, while -0 and -05 are refused.
  auto signedNumber = [](std::string_view text, int64_t& v) {
    return text.starts_with('-')
               ? text.size() > 1 && text[1] != '0' && ParseNumber(text.substr(1), v) && (v = -v, true)
               : ParseNumber(text, v);
  };
  if (!ParseNumber(fields[0], s.N) || s.N < 1 || !day || !ParseNumber(fields[2], s.Moment.iSecond) ||
      s.Moment.iSecond >= History::kSamplesPerDay || !signedNumber(fields[3], s.iBytesIn) ||
      !signedNumber(fields[4], s.iBytesOut))
    return std::nullopt;
  s.Moment.dtDay = *day;
  return s;
}

tSpoolContents ReadSpool(const std::string& fileName) {
  tSpoolContents contents;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return contents;
    FailOn(fileName, "read", errno);
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) FailOn(fileName, "read", errno ? errno : EIO);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {  // the last line, cut short
      // Text without a line end is not parsed at all, even if its checksum would match.
      ++contents.iDamaged;
      break;
    }
    if (std::optional<tStoredSample> s = ParseSpoolLine(std::string_view(text).substr(at, end - at))) {
      contents.Samples.push_back(*s);
      contents.iBytes += static_cast<int64_t>(end + 1 - at);
    } else {
      ++contents.iDamaged;
    }
    at = end + 1;
  }
  return contents;
}

SampleSpool::SampleSpool(std::string fileName, int64_t maxBytes)
    : sFileName(std::move(fileName)), iMaxBytes(maxBytes) {
  const size_t slash = sFileName.rfind('/');
  if (slash != std::string::npos && slash > 0 && !LarkspanLib::ForceFolders(sFileName.substr(0, slash), 0700))
    FailOn(sFileName, "create the folder of", errno);
  // The lock is on a file of its own: the spool itself is replaced by renaming.
  const std::string lockName = sFileName + ".lock";
  iLockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (iLockFd < 0) FailOn(sFileName, "lock", errno);
  if (::flock(iLockFd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(iLockFd);
    iLockFd = -1;
    if (error == EWOULDBLOCK)
      throw LarkspanLib::EInOutError("The spool file " + sFileName +
                                     " is in use by another sampler (set sampler.spool_file for each)");
    FailOn(sFileName, "lock", error);
  }
  // The destructor does not run when a constructor throws, so the lock's descriptor has to be
  // closed here before the error goes on.
  try {
    Initial = ReadSpool(sFileName);
    iBytes = Initial.iBytes;
    if (Initial.iDamaged > 0) Replace(Initial.Samples);
    {
      LarkspanLib::FileWriter touch(sFileName, LarkspanLib::tWriteMode::wmAppend, 0600);
      touch.Commit();
    }
  } catch (...) {
    ::close(iLockFd);
    throw;
  }
}

SampleSpool::~SampleSpool() {
  if (iLockFd >= 0) ::close(iLockFd);
}

size_t SampleSpool::Append(const std::vector<tStoredSample>& samples) {
  std::string text;
  size_t fit = 0;
  for (const tStoredSample& s : samples) {
    const std::string line = SpoolLine(s);
    // Stops at the first line that does not fit, so a shorter later one cannot overtake it. With a
    // bound of 100, 60 bytes held and two lines of 30, the first makes 90 and is taken, the second
    // would make 120, and the result is 1.
    if (iBytes + static_cast<int64_t>(text.size() + line.size()) > iMaxBytes) break;
    text += line;
    ++fit;
  }
  if (text.empty()) return 0;
  LarkspanLib::FileWriter file(sFileName, LarkspanLib::tWriteMode::wmAppend, 0600);
  file.Write(text);
  file.Sync();
  file.Commit();
  iBytes += static_cast<int64_t>(text.size());
  return fit;
}

// The bound is not applied here: a longer list is written whole, and Append then takes nothing
// until the file shrinks. What Loaded returns stays as it was.
void SampleSpool::Replace(const std::vector<tStoredSample>& samples) {
  std::string text;
  for (const tStoredSample& s : samples) text += SpoolLine(s);
  LarkspanLib::FileWriter file(sFileName, LarkspanLib::tWriteMode::wmReplace, 0600);
  file.Write(text);
  file.Sync();
  file.Commit();
  iBytes = static_cast<int64_t>(text.size());
}

}  // namespace Service
