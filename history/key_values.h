// The numbered values of one history key (a day key's samples, a year key's days), read in
// one pass instead of one probe per number.
//
// A reader that probes "00001-Time" .. "86400-Time" by name and one that reads the whole
// key once and walks the numbers present in ascending order give the same results when:
//  - only names of exactly the probed form count (ParseSampleName / ParseDayName: fixed
//    width, number in range, the suffix compared case-insensitively like the store);
//  - a value of a non-string type fails where the probe would have read it, with the
//    store's own error (Text() asks the store for that one value by name).
// Samples the sampler adds after the pass are not seen: as if they came after the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

struct tNumberedValues {
  std::vector<std::string_view> Suffixes;
  tNumberForm Form = tNumberForm::nfSample;
  int iMax = 0;                          // highest number of the form
  std::vector<Platform::tRegValue> Values;
  std::vector<int32_t> Index;            // [n * Suffixes.size() + s]: position in Values, -1 if none

  // True when the key holds the value of number n and Suffixes[s].
  bool Has(int n, size_t s) const { return Index[static_cast<size_t>(n) * Suffixes.size() + s] >= 0; }

  // What ReadString of that value's probed name would give at this point: "" when the
  // value is missing, the text of a REG_SZ or REG_EXPAND_SZ value. For a value of another
  // type the open key of `reg` is read by name, so the store raises its ERegistryError
  // naming the value (should the value have become a string meanwhile, its text). The
  // reference stays valid while the object lives.
  const std::string& Text(Platform::TRegistry& reg, int n, size_t s) const;

  // The probed name of number n with Suffixes[s] ("00007-Time", "032-data").
  std::string Name(int n, size_t s) const;

 private:
  mutable std::deque<std::string> ReadByName;  // texts Text() read by name (stable addresses)
};

// Reads every value of the open key of `reg` once (none when no key is open) and indexes
// those named a number of `form` followed by one of `suffixes`; other names are ignored.
// Raises what ReadAllValues raises.
tNumberedValues ReadNumberedValues(Platform::TRegistry& reg, tNumberForm form,
                                   std::initializer_list<std::string_view> suffixes);

}  // namespace History
