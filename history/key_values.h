// The numbered values of one history key (a day key's samples, a year key's days), read in
// one pass instead of one probe per number.
//
// A reader that probes "00001-Time" .. "86400-Time" by name and one that reads the whole
// key once and walks the numbers present in ascending order give the same results when:
//  - only names of exactly the probed form count (ParseSampleName / ParseDayName: fixed
//    width, number in range, the suffix compared case-insensitively like the store);
//  - a value of a non-string type fails where the probe would have read it, with the
//    error the store's ReadString raises for the probed name.
// Samples the sampler adds after the pass are not seen: as if they came after the walk.
//
// The store hands a key's values over in name order, which for names of one fixed width is
// number order with the values of one number side by side. So a walk needs no more memory
// than one number's values (WalkNumberedValues); ReadNumberedValues keeps them all, for
// readers that write to the store as they go or look numbers up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace History {

enum class tNumberForm {
  nfSample,  // five digits, 1 to 86400 (day keys, legacy day keys)
  nfDay,     // three digits, 1 to 366 (year keys, legacy year keys)
};

// The values of one number, as WalkNumberedValues hands them over.
class tNumberedGroup {
 public:
  // What ReadString of that value's probed name gives: "" when the value is missing, the
  // text of a REG_SZ or REG_EXPAND_SZ value; for another type it raises InvalidDataType
  // of the probed name. The view is valid during the visit.
  std::string_view Text(size_t s) const;
  // The number these values belong to (7 for "00007-Time").
  int Number() const { return iNumber; }

 private:
  // The probed name of this number with Suffixes[s] ("00007-Time", "032-data").
  std::string Name(size_t s) const;

  friend void WalkNumberedValues(Platform::TRegistry&, tNumberForm, std::initializer_list<std::string_view>,
                                 const std::function<void(const tNumberedGroup&)>&);
  struct tValue {
    bool bPresent = false;
    Platform::TRegDataType Type = Platform::TRegDataType::rdUnknown;
    std::string sData;
  };
  std::vector<std::string_view> Suffixes;
  tNumberForm Form = tNumberForm::nfSample;
  int iNumber = 0;
  std::vector<tValue> Values;  // [s]
};

// Reads every value of the open key of `reg` once (nothing when no key is open) and calls
// visit for each number that has a value named that number of `form` followed by one of
// `suffixes`, in ascending order; other names are ignored. The visit must not use the
// store of `reg`. Raises what VisitValues raises, and what the visit raises.
void WalkNumberedValues(Platform::TRegistry& reg, tNumberForm form,
                        std::initializer_list<std::string_view> suffixes,
                        const std::function<void(const tNumberedGroup&)>& visit);

// The same values, all kept.
class tNumberedValues {
 public:
  // The numbers present, ascending; by position: for (size_t i = 0; i < v.Count(); ++i).
  size_t Count() const { return Numbers.size(); }
  int Number(size_t i) const { return Numbers[i]; }
  bool HasAt(size_t i, size_t s) const { return Cells[i * Suffixes.size() + s].bPresent; }
  // As tNumberedGroup::Text; the view stays valid while the object lives.
  std::string_view TextAt(size_t i, size_t s) const;

  // TextAt by number n, for readers that step through every number (a year's days).
  std::string_view Text(int n, size_t s) const;

 private:
  friend tNumberedValues ReadNumberedValues(Platform::TRegistry&, tNumberForm,
                                            std::initializer_list<std::string_view>);
  struct tCell {
    uint32_t Offset = 0, Length = 0;  // the value's data in Arena
    Platform::TRegDataType Type = Platform::TRegDataType::rdUnknown;
    bool bPresent = false;
  };
  size_t Find(int n) const;  // the position of number n in Numbers, or npos

  std::vector<std::string_view> Suffixes;
  tNumberForm Form = tNumberForm::nfSample;
  std::vector<int> Numbers;
  std::vector<tCell> Cells;  // [i * Suffixes.size() + s]
  std::string Arena;         // the data of every value kept, one after another
};

tNumberedValues ReadNumberedValues(Platform::TRegistry& reg, tNumberForm form,
                                   std::initializer_list<std::string_view> suffixes);

}  // namespace History
