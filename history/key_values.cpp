/*
 * Groups the numbered values of the open key by number in a single pass. VisitNumbered filters the
 * names and checks their order for both readers: WalkNumberedValues refills one group and hands it
 * on when the number changes, while ReadNumberedValues appends to a table that can be looked up
 * later. In both, a value's type is judged when its text is asked for, not during the pass.
 */
#include "history/key_values.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "history/layout.h"

namespace History {

using Platform::TRegDataType;

namespace {

std::string ProbedName(tNumberForm form, int n, std::string_view suffix) {
  return form == tNumberForm::nfSample ? SampleName(n, suffix) : DayName(n, suffix);
}

bool IsText(TRegDataType type) {
  return type == TRegDataType::rdString || type == TRegDataType::rdExpandString;
}

// Each value of a probed name in number order, with a flag for the first value of a number.
// Names of one fixed width sort by number, so a number never comes back once passed.
// f(const tNumberedName&, bool first, const Platform::tRegValueView&)
template <class F>
void VisitNumbered(Platform::TRegistry& reg, tNumberForm form, const std::vector<std::string_view>& suffixes,
                   F&& f) {
  const size_t width = form == tNumberForm::nfSample ? kSampleWidth : kDayWidth;
  // Parsed numbers start at 1, so with 0 here the first match counts as a new number.
  int last = 0;
  reg.VisitValues([&](const Platform::tRegValueView& v) {
    const std::optional<tNumberedName> name = ParseNumberedName(v.Name, width, suffixes);
    if (!name) return;
    // A number that came back would split its group in two and break the binary search in Find, so
    // the pass stops here.
    if (name->n < last)
      throw Platform::ERegistryError("Failed to read the registry: values out of order at " +
                                     std::string(v.Name));
    f(*name, name->n != last, v);
    last = name->n;
  });
}

}  // namespace

std::string_view tNumberedGroup::Text(size_t s) const {
  const tValue& v = Values[s];
  if (!v.bPresent) return {};
  if (!IsText(v.Type)) throw Platform::InvalidDataType(Name(s));
  return v.sData;
}

std::string tNumberedGroup::Name(size_t s) const { return ProbedName(Form, iNumber, Suffixes[s]); }

void WalkNumberedValues(Platform::TRegistry& reg, tNumberForm form,
                        std::initializer_list<std::string_view> suffixes,
                        const std::function<void(const tNumberedGroup&)>& visit) {
  tNumberedGroup group;
  group.Suffixes.assign(suffixes.begin(), suffixes.end());
  group.Form = form;
  group.Values.resize(group.Suffixes.size());
  VisitNumbered(reg, form, group.Suffixes,
                [&](const tNumberedName& name, bool first, const Platform::tRegValueView& v) {
                  if (first) {
                    // A group is complete only once the next number appears: 00001-Time,
                    // 00001-data, 00002-Time visits 1 at the third name. At the first match
                    // iNumber is still 0 and nothing is visited.
                    if (group.iNumber > 0) visit(group);
                    group.iNumber = name.n;
                    // Only the flags are cleared; the old text stays in its buffer, and Text hides
                    // it until it is overwritten.
                    for (tNumberedGroup::tValue& value : group.Values) value.bPresent = false;
                  }
                  // The store keeps one value per name, case-insensitively: no value is set twice.
                  tNumberedGroup::tValue& value = group.Values[name.s];
                  value.bPresent = true;
                  value.Type = v.Type;
                  value.sData.assign(v.Data);
                });
  // No later name closes the last group, so it is visited here; 0 means that nothing matched.
  if (group.iNumber > 0) visit(group);
}

std::string_view tNumberedValues::TextAt(size_t i, size_t s) const {
  // One row of cells per number: with two suffixes, i = 3 and s = 1 is cell 7.
  const tCell& c = Cells[i * Suffixes.size() + s];
  if (!c.bPresent) return {};
  if (!IsText(c.Type)) throw Platform::InvalidDataType(ProbedName(Form, Numbers[i], Suffixes[s]));
  return std::string_view(Arena).substr(c.Offset, c.Length);
}

size_t tNumberedValues::Find(int n) const {
  auto it = std::lower_bound(Numbers.begin(), Numbers.end(), n);
  return it != Numbers.end() && *it == n ? static_cast<size_t>(it - Numbers.begin()) : std::string::npos;
}

std::string_view tNumberedValues::Text(int n, size_t s) const {
  const size_t i = Find(n);
  return i == std::string::npos ? std::string_view() : TextAt(i, s);
}

tNumberedValues ReadNumberedValues(Platform::TRegistry& reg, tNumberForm form,
                                   std::initializer_list<std::string_view> suffixes) {
  tNumberedValues out;
  // Only views are kept, so the suffix texts must outlive the result.
  out.Suffixes.assign(suffixes.begin(), suffixes.end());
  out.Form = form;
  const size_t k = out.Suffixes.size();
  VisitNumbered(
      reg, form, out.Suffixes, [&](const tNumberedName& name, bool first, const Platform::tRegValueView& v) {
        if (first) {
          out.Numbers.push_back(name.n);
          out.Cells.resize(out.Cells.size() + k);
        }
        // Offset and Length are 32 bits wide; with the sum in range, both casts below are exact.
        if (out.Arena.size() + v.Data.size() > std::numeric_limits<uint32_t>::max())
          throw Platform::ERegistryError("Failed to read the registry: the key holds too much data");
        // An offset stays right when Arena grows and moves its text, which a view would not.
        out.Cells[(out.Numbers.size() - 1) * k + name.s] = {
            static_cast<uint32_t>(out.Arena.size()), static_cast<uint32_t>(v.Data.size()), v.Type, true};
        out.Arena.append(v.Data);
      });
  return out;
}

}  // namespace History
