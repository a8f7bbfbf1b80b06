#include "history/key_values.h"

#include <optional>

#include "history/layout.h"

namespace History {

using Platform::TRegDataType;

std::string tNumberedValues::Name(int n, size_t s) const {
  return Form == tNumberForm::nfSample ? SampleName(n, Suffixes[s]) : DayName(n, Suffixes[s]);
}

const std::string& tNumberedValues::Text(Platform::TRegistry& reg, int n, size_t s) const {
  static const std::string kEmpty;
  int32_t at = Index[static_cast<size_t>(n) * Suffixes.size() + s];
  if (at < 0) return kEmpty;
  const Platform::tRegValue& v = Values[static_cast<size_t>(at)];
  if (v.Type == TRegDataType::rdString || v.Type == TRegDataType::rdExpandString) return v.sData;
  return ReadByName.emplace_back(reg.ReadString(Name(n, s)));
}

tNumberedValues ReadNumberedValues(Platform::TRegistry& reg, tNumberForm form,
                                   std::initializer_list<std::string_view> suffixes) {
  tNumberedValues out;
  out.Suffixes.assign(suffixes.begin(), suffixes.end());
  out.Form = form;
  out.iMax = form == tNumberForm::nfSample ? kSamplesPerDay : 366;
  const size_t k = out.Suffixes.size();
  out.Index.assign(static_cast<size_t>(out.iMax + 1) * k, -1);
  if (!reg.IsOpen()) return out;

  out.Values = reg.ReadAllValues();
  for (size_t i = 0; i < out.Values.size(); ++i) {
    const std::string& name = out.Values[i].sName;
    for (size_t s = 0; s < k; ++s) {
      if (name.size() != out.Suffixes[s].size() + (form == tNumberForm::nfSample ? kSampleWidth : kDayWidth))
        continue;
      std::optional<int> n = form == tNumberForm::nfSample ? ParseSampleName(name, out.Suffixes[s])
                                                           : ParseDayName(name, out.Suffixes[s]);
      if (!n) continue;
      // The store keeps one value per name, case-insensitively, so no slot is filled twice.
      out.Index[static_cast<size_t>(*n) * k + s] = static_cast<int32_t>(i);
      break;
    }
  }
  return out;
}

}  // namespace History
