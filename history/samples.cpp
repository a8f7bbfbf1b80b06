#include "history/samples.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "history/layout.h"
#include "platform/registry.h"
#include "support/text.h"

namespace History {

using Platform::TRegDataType;

tSampleMoment SplitMoment(LarkspanLib::TDateTime when) {
  const LarkspanLib::tDateParts parts = LarkspanLib::DecodeDateTime(when);
  return {LarkspanLib::EncodeDate(parts.iYear, parts.iMonth, parts.iDay),
          parts.iHour * 3600 + parts.iMinute * 60 + parts.iSecond};
}

int SampleNumber(LarkspanLib::TDateTime when) { return SampleNumberAt(SplitMoment(when).iSecond); }

std::string SampleTimeText(LarkspanLib::TDateTime when) { return SampleTime(SplitMoment(when).iSecond); }

void WriteSampleValues(Platform::TRegistry& reg, int second, int64_t bytesIn, int64_t bytesOut) {
  const int n = SampleNumberAt(second);
  reg.WriteString(SampleName(n, kTime), SampleTime(second));
  reg.WriteString(SampleName(n, kInBytes), LarkspanLib::IntToStr(bytesIn));
  reg.WriteString(SampleName(n, kOutBytes), LarkspanLib::IntToStr(bytesOut));
}

int WriteSample(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime when, int64_t bytesIn,
                int64_t bytesOut) {
  const tSampleMoment m = SplitMoment(when);
  const std::string key = DayKey(N, m.dtDay);
  Platform::RegistryUpdate update(store);
  {
    Platform::TRegistry reg(store);
    if (!reg.OpenKey(key, true)) throw Platform::ERegistryError("Failed to create key " + key);
    WriteSampleValues(reg, m.iSecond, bytesIn, bytesOut);
  }
  update.Commit();
  return SampleNumberAt(m.iSecond);
}

bool tReading::Counted() const {
  return !sPrevIn.empty() && !sPrevOut.empty() && !IsNoBase(sPrevIn) && !IsNoBase(sPrevOut);
}

std::string_view tReading::Text(int s) const {
  if (!bText[s]) throw Platform::InvalidDataType(SampleName(iSample, s == 0 ? kInBytes : kOutBytes));
  return s == 0 ? sIn : sOut;
}

const tReading::tSideDelta& tReading::Side(int s) const {
  if (!Delta[s]) {
    Text(s);
    // The previous reading first: a bad text fails in the order the readings were taken.
    if (!iPrev[s]) iPrev[s] = ParseReading(s == 0 ? sPrevIn : sPrevOut);
    if (!iCur[s]) iCur[s] = ParseReading(s == 0 ? sIn : sOut);
    const tDeltaKind kind = DeltaKind(*iPrev[s], *iCur[s]);
    Delta[s] = tSideDelta{CounterDelta(*iPrev[s], *iCur[s]), kind};
  }
  return *Delta[s];
}

namespace {

constexpr std::array<std::string_view, 3> kSampleSuffixes{kTime, kInBytes, kOutBytes};
enum { kTimeAt, kInAt, kOutAt };

bool IsText(TRegDataType type) {
  return type == TRegDataType::rdString || type == TRegDataType::rdExpandString;
}

// ParseNumberedName of a day key's value name against the three suffixes, with a quick
// path for the names as the sampler writes them (five digits, a suffix in its own case);
// every other name takes the general one. The walk classifies every value of a dense day
// (259200 of them) with it.
std::optional<tNumberedName> SampleValueName(std::string_view name) {
  // The suffix compared with a length the compiler knows, so that it compares in place.
  size_t s;
  const char* tail = name.data() + kSampleWidth;
  if (name.size() == kSampleWidth + 5 && std::memcmp(tail, "-Time", 5) == 0)
    s = kTimeAt;
  else if (name.size() == kSampleWidth + 8 && std::memcmp(tail, "-InBytes", 8) == 0)
    s = kInAt;
  else if (name.size() == kSampleWidth + 9 && std::memcmp(tail, "-OutBytes", 9) == 0)
    s = kOutAt;
  else
    return ParseNumberedName(name, kSampleWidth, kSampleSuffixes);
  const auto digit = [&](size_t i) { return static_cast<unsigned>(name[i]) - '0'; };
  const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3), d4 = digit(4);
  if (std::max({d0, d1, d2, d3, d4}) > 9) return std::nullopt;
  const int n = static_cast<int>(d0 * 10000 + d1 * 1000 + d2 * 100 + d3 * 10 + d4);
  if (n < 1 || n > kSamplesPerDay) return std::nullopt;
  return tNumberedName{n, s};
}

}  // namespace

// The walk's state between the values of a day key, which the store hands over in name
// order: for names of one fixed width that is number order, the values of one number side
// by side. The values of the number being read are copied (the store's views end with the
// next value); when the next number begins, the one before is taken as a sample or not.
class tDayWalker {
 public:
  explicit tDayWalker(const std::function<void(const tReading&)>& each) : Each(each) {
    // The day's first sample has no base.
    Prev[kInAt].assign(1, '0');
    Prev[kOutAt].assign(1, '0');
  }

  void Value(const Platform::tRegValueView& v) {
    const std::optional<tNumberedName> name = SampleValueName(v.Name);
    if (!name) return;
    if (name->n != iNumber) {
      if (name->n < iNumber) {
        std::string message = "Failed to read the registry: values out of order at ";
        message.append(v.Name);
        throw Platform::ERegistryError(message);
      }
      Flush();
      iNumber = name->n;
      bPresent = {};
      bTaken = false;
    }
    // The store keeps one value per name, case-insensitively: no value is set twice. Once
    // all three values of a number are in, nothing more of it can come: the sample is taken
    // at once, its "-Time" seen where the store holds it.
    bPresent[name->s] = true;
    Type[name->s] = v.Type;
    if (name->s == kTimeAt && bPresent[kInAt] && bPresent[kOutAt]) {
      Take(v.Data);
      bTaken = true;
      return;
    }
    Cur[name->s].assign(v.Data);
  }

  // Takes the number read last as a sample, when it is one.
  void Flush() {
    if (iNumber == 0 || bTaken || !bPresent[kTimeAt]) return;
    Take(Cur[kTimeAt]);
  }

  // Takes the number read last, whose "-Time" is `time`, as a sample when that is a
  // non-empty text; hands it over, counts it and keeps its readings as the previous ones.
  void Take(std::string_view time) {
    if (!IsText(Type[kTimeAt]) || time.empty()) return;
    for (int s : {kInAt, kOutAt})
      if (!bPresent[s]) Cur[s].clear();
    tReading r;
    r.iSample = iNumber;
    r.iPrevSample = iPrevSample;
    r.sTime = time;
    r.sIn = Cur[kInAt];
    r.sOut = Cur[kOutAt];
    r.sPrevIn = Prev[kInAt];
    r.sPrevOut = Prev[kOutAt];
    r.bText[0] = !bPresent[kInAt] || IsText(Type[kInAt]);
    r.bText[1] = !bPresent[kOutAt] || IsText(Type[kOutAt]);
    // A previous reading parsed as the current one of the sample before keeps its number.
    r.iPrev[0] = iPrevParsed[0];
    r.iPrev[1] = iPrevParsed[1];
    if (Each) Each(r);
    r.In();
    r.Out();
    ++Totals.iSamples;
    if (r.Counted()) {
      ++Totals.iCounted;
      Totals.iBytesIn = AddCounts(Totals.iBytesIn, r.DeltaIn());
      Totals.iBytesOut = AddCounts(Totals.iBytesOut, r.DeltaOut());
    }
    iPrevParsed[0] = r.iCur[0];
    iPrevParsed[1] = r.iCur[1];
    Prev[kInAt].swap(Cur[kInAt]);
    Prev[kOutAt].swap(Cur[kOutAt]);
    iPrevSample = iNumber;
  }

  tDayTotals Totals;

 private:
  const std::function<void(const tReading&)>& Each;
  int iNumber = 0, iPrevSample = 0;
  bool bTaken = false;  // the number read last was taken already
  std::array<bool, 3> bPresent{};
  std::array<TRegDataType, 3> Type{};
  std::array<std::string, 3> Cur, Prev;  // [kTimeAt] of Prev unused
  std::optional<int64_t> iPrevParsed[2];
};

tDayTotals WalkDaySamples(Platform::TRegistry& reg, const std::function<void(const tReading&)>& each) {
  tDayWalker walker(each);
  reg.VisitValues([&](const Platform::tRegValueView& v) { walker.Value(v); });
  walker.Flush();
  return walker.Totals;
}

}  // namespace History
