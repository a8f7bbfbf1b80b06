// Printing a record, as one JSON object or as "name: value" lines, from one table of its
// fields: the two forms always list the same fields, in the same order.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "support/json.h"
#include "support/text.h"

namespace Ctl {

// One field of a record of type R: its name as printed and the member it shows.
template <class R>
struct tField {
  const char* sName;
  std::variant<std::string R::*, int64_t R::*, int32_t R::*, double R::*, bool R::*> Member;
};

// Adds `record`'s fields in table order to a JSON object (LarkspanLib::JsonObject: texts
// as JSON strings, numbers, true/false) and as "name: value" lines, texts with their control
// characters escaped when `escapeTexts` (LarkspanLib::EscapeControls), reals as a stream
// writes them, flags as true/false.
template <class R>
void AddRecordFields(LarkspanLib::JsonObject& object, std::ostream& lines, const R& record,
                     std::span<const tField<R>> fields, bool escapeTexts) {
  for (const tField<R>& f : fields) {
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            object.Text(f.sName, value);
            lines << f.sName << ": " << (escapeTexts ? LarkspanLib::EscapeControls(value) : value) << "\n";
          } else if constexpr (std::is_same_v<T, bool>) {
            object.Bool(f.sName, value);
            lines << f.sName << ": " << (value ? "true" : "false") << "\n";
          } else if constexpr (std::is_same_v<T, double>) {
            object.Real(f.sName, value);
            lines << f.sName << ": " << value << "\n";
          } else {
            object.Int(f.sName, value);
            lines << f.sName << ": " << value << "\n";
          }
        },
        f.Member);
  }
}

// Prints `record`'s fields in table order: with `json` one JSON object on one line, else one
// "name: value" line per field (see AddRecordFields).
template <class R>
void PrintRecord(std::ostream& out, const R& record, std::span<const tField<R>> fields, bool json,
                 bool escapeTexts) {
  LarkspanLib::JsonObject object;
  std::ostringstream lines;
  AddRecordFields(object, lines, record, fields, escapeTexts);
  out << (json ? object.Str() + "\n" : lines.str());
}

}  // namespace Ctl
