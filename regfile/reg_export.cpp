#include "regfile/reg_export.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/utf16.h"

namespace RegFile {

using Platform::ERegistryError;
using Platform::tPlatform;
using Platform::TRegDataType;
using Platform::TRegistry;
using Platform::tRegValueView;

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// `prefix` = "name"=hex...: then the bytes as two lower-case hex digits each, separated by
// commas, wrapped before 80 columns with a backslash as the editor does.
void AppendHexValue(std::string& out, const std::string& prefix, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  out += prefix;
  size_t column = prefix.size();
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (column + 3 > 77) {
      out += "\\\r\n  ";
      column = 2;
    }
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
    column += 2;
    if (i + 1 < bytes.size()) {
      out.push_back(',');
      ++column;
    }
  }
  out += "\r\n";
}

void ExportValue(std::string& out, const tRegValueView& v) {
  std::string name = v.Name.empty() ? "@" : Quoted(v.Name);
  switch (v.Type) {
    case TRegDataType::rdString:
      if (v.Data.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
        out += name + "=" + Quoted(v.Data) + "\r\n";
      } else {
        AppendHexValue(out, name + "=hex(1):", LarkspanLib::ToUtf16Le(v.Data) + std::string(2, '\0'));
      }
      break;
    case TRegDataType::rdExpandString:
      AppendHexValue(out, name + "=hex(2):", LarkspanLib::ToUtf16Le(v.Data) + std::string(2, '\0'));
      break;
    case TRegDataType::rdInteger: {
      char text[16];
      snprintf(text, sizeof text, "dword:%08x", DwordOf(v.Data));
      out += name + "=" + text + "\r\n";
      break;
    }
    case TRegDataType::rdBinary:
    case TRegDataType::rdUnknown:
      AppendHexValue(out, name + "=hex:", v.Data);
      break;
  }
}

// The text of an export goes out in pieces of about this size, each the UTF-16LE of whole
// keys (so that no piece ends inside a character): a deep or wide tree never sits in memory.
constexpr size_t kExportPiece = 1 << 20;

// Writes the open key and every key below it, each as its key line, its values in name
// order and a blank line, keys in pre-order with subkeys in name order; `text` holds the
// UTF-8 text not yet handed to `write`. The walk keeps the keys still to visit on a list of
// its own (a tree thousands of levels deep must not go onto the call stack) and opens each
// from its parent's listing, so that no path is resolved again from the root. Returns the
// number of keys written.
int ExportTree(TRegistry& reg, tRegHive hive, std::string& text,
               const std::function<void(std::string_view)>& write) {
  auto flush = [&] {
    write(LarkspanLib::ToUtf16Le(text));
    text.clear();
  };
  std::vector<TRegistry::tSubkey> pending;  // the next key to write last
  int keys = 0;
  for (;;) {
    text += '[';
    text += HiveName(hive);
    text += reg.CurrentPath();
    text += "]\r\n";
    // The store hands values over in name order, case ignored, as the editor writes them.
    reg.VisitValues([&](const tRegValueView& v) { ExportValue(text, v); });
    text += "\r\n";
    ++keys;
    std::vector<TRegistry::tSubkey> subkeys = reg.GetSubkeys();
    pending.insert(pending.end(), std::make_move_iterator(subkeys.rbegin()),
                   std::make_move_iterator(subkeys.rend()));
    if (text.size() >= kExportPiece) flush();
    if (pending.empty()) break;
    reg.OpenSubkey(pending.back());
    pending.pop_back();
  }
  flush();
  return keys;
}

// The whole export of a key: the byte-order mark, the header, then ExportTree, handed to
// `write` in pieces. Raises ERegistryError when the key is missing, before `open` runs.
int ExportKey(tPlatform& p, const tRootedKey& key, const std::function<void()>& open,
              const std::function<void(std::string_view)>& write) {
  TRegistry reg(HiveStore(p, key.Hive));
  if (!reg.OpenKey(key.sPath, false)) throw ERegistryError(kKeyNotFound);
  open();
  write("\xFF\xFE");
  std::string text = std::string(kRegHeader5) + "\r\n\r\n";
  return ExportTree(reg, key.Hive, text, write);
}

}  // namespace

std::string ExportRegText(tPlatform& p, const tRootedKey& key) {
  std::string bytes;
  ExportKey(
      p, key, [] {}, [&](std::string_view piece) { bytes += piece; });
  return bytes;
}

int RegExport(tPlatform& p, const tRootedKey& key, const std::string& fileName) {
  std::optional<LarkspanLib::FileWriter> file;
  const int keys = ExportKey(
      p, key, [&] { file.emplace(fileName, LarkspanLib::tWriteMode::wmReplace, 0600); },
      [&](std::string_view piece) { file->Write(piece); });
  file->Commit();
  return keys;
}

}  // namespace RegFile
