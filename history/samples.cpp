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
  // In the order of the names: a store on a server then keeps a day's values in the order
  // its readers want them (they are written sample after sample).
  reg.WriteString(SampleName(n, kInBytes), LarkspanLib::IntToStr(bytesIn));
  reg.WriteString(SampleName(n, kOutBytes), LarkspanLib::IntToStr(bytesOut));
  reg.WriteString(SampleName(n, kTime), SampleTime(second));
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
// by side. The values of the number being read are kept (the store's views end with the
// next value); when the next number begins, the one before is taken as a sample or not.
//
// A walk without a visitor (the rollup's) keeps a reading of plain digits (a text of 1 to
// 18 digits, as the sampler writes them) as its number alone, not its text: nothing else of
// it can matter. A sample whose readings and previous readings are all such numbers is
// counted at once; any other goes the general way, the numbers standing in for their texts.
class tDayWalker {
 public:
  explicit tDayWalker(const std::function<void(const tReading&)>& each) : Each(each) {
    // The day's first sample has no base: the previous readings are the text "0".
    for (int s : {0, 1}) Prev[s] = tKept{true, true, 0, {}};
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
    if (name->s == kTimeAt) {
      if (bPresent[kInAt] && bPresent[kOutAt]) {
        Take(v.Data);
        bTaken = true;
        return;
      }
      sCurTime.assign(v.Data);
      return;
    }
    const int side = name->s == kInAt ? 0 : 1;
    tKept& kept = Cur[side];
    kept.bNumber = !Each && IsText(v.Type) && PlainDigits(v.Data, kept.iNumber);
    if (kept.bNumber)
      kept.bZero = v.Data.size() == 1 && v.Data[0] == '0';
    else
      kept.sText.assign(v.Data);
  }

  // Takes the number read last as a sample, when it is one.
  void Flush() {
    if (iNumber == 0 || bTaken || !bPresent[kTimeAt]) return;
    Take(sCurTime);
  }

  // Takes the number read last, whose "-Time" is `time`, as a sample when that is a
  // non-empty text; hands it over, counts it and keeps its readings as the previous ones.
  void Take(std::string_view time) {
    if (!IsText(Type[kTimeAt]) || time.empty()) return;
    for (int s : {0, 1})
      if (!bPresent[s == 0 ? kInAt : kOutAt]) Cur[s] = tKept{};  // missing: the text ""
    if (Cur[0].bNumber && Cur[1].bNumber && Prev[0].bNumber && Prev[1].bNumber) {
      // Plain digits throughout (never with a visitor): the rules of tReading on the numbers.
      ++Totals.iSamples;
      if (!Prev[0].bZero && !Prev[1].bZero) {
        ++Totals.iCounted;
        Totals.iBytesIn = AddCounts(Totals.iBytesIn, CounterDelta(Prev[0].iNumber, Cur[0].iNumber));
        Totals.iBytesOut = AddCounts(Totals.iBytesOut, CounterDelta(Prev[1].iNumber, Cur[1].iNumber));
      }
      Prev[0] = Cur[0];
      Prev[1] = Cur[1];
      iPrevSample = iNumber;
      return;
    }
    tReading r;
    r.iSample = iNumber;
    r.iPrevSample = iPrevSample;
    r.sTime = time;
    r.sIn = Cur[0].Text();
    r.sOut = Cur[1].Text();
    r.sPrevIn = Prev[0].Text();
    r.sPrevOut = Prev[1].Text();
    r.bText[0] = !bPresent[kInAt] || IsText(Type[kInAt]);
    r.bText[1] = !bPresent[kOutAt] || IsText(Type[kOutAt]);
    for (int s : {0, 1}) {
      // A number kept stands for its text; a previous reading parsed as the current one of
      // the sample before keeps its number.
      if (Cur[s].bNumber) r.iCur[s] = Cur[s].iNumber;
      r.iPrev[s] = Prev[s].bNumber ? std::optional<int64_t>(Prev[s].iNumber) : iPrevParsed[s];
    }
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
    Prev[0].swap(Cur[0]);
    Prev[1].swap(Cur[1]);
    iPrevSample = iNumber;
  }

  tDayTotals Totals;

 private:
  const std::function<void(const tReading&)>& Each;
  int iNumber = 0, iPrevSample = 0;
  bool bTaken = false;  // the number read last was taken already
  // A reading kept between values: its number alone (plain digits, no visitor) or its text.
  struct tKept {
    bool bNumber = false;
    bool bZero = false;  // bNumber: the text is "0"
    int64_t iNumber = 0;
    std::string sText;  // !bNumber
    // What stands for the text where only its form counts (empty, "0" or another reading).
    std::string_view Text() const { return bNumber ? (bZero ? "0" : "1") : std::string_view(sText); }
    void swap(tKept& o) {
      std::swap(bNumber, o.bNumber);
      std::swap(bZero, o.bZero);
      std::swap(iNumber, o.iNumber);
      sText.swap(o.sText);
    }
  };
  // A text of 1 to 18 digits (none can leave the 64-bit range) as its number.
  static bool PlainDigits(std::string_view text, int64_t& n) {
    if (text.empty() || text.size() > 18) return false;
    n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return true;
  }

  std::array<bool, 3> bPresent{};
  std::array<TRegDataType, 3> Type{};
  std::string sCurTime;            // the "-Time" read before a reading of its number
  std::array<tKept, 2> Cur, Prev;  // [side]
  std::optional<int64_t> iPrevParsed[2];
};

tDayTotals WalkDaySamples(Platform::TRegistry& reg, const std::function<void(const tReading&)>& each) {
  tDayWalker walker(each);
  reg.VisitValues([&](const Platform::tRegValueView& v) { walker.Value(v); });
  walker.Flush();
  return walker.Totals;
}

}  // namespace History
