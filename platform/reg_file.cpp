#include "platform/reg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"
#include "support/utf16.h"

namespace Platform {

namespace {

const char kNotFound[] = "The system was unable to find the specified registry key or value.";
const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kHeader4[] = "REGEDIT4";
// The largest registration file that is imported: it is read whole. A year of five slots
// sampled every minute exports to some 450 MB; anything far beyond is not ours.
constexpr uint64_t kMaxRegFileBytes = uint64_t{1} << 30;

uint32_t DwordOf(std::string_view data) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return v;
}

std::string FullName(THive hive, const std::string& currentPath) { return HiveName(hive) + currentPath; }

// ---- export ----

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

bool NameLess(const std::string& a, const std::string& b) {
  return LarkspanLib::LowerCase(a) < LarkspanLib::LowerCase(b);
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
int ExportTree(TRegistry& reg, THive hive, std::string& text,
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

// ---- import ----

struct tImportOp {
  THive Hive = THive::Machine;
  std::string sKey;       // of a key line, as the file writes it
  bool bKeyOnly = false;  // a key line: create the key
  bool bDelete = false;   // "name"=-
  std::string sName;
  TRegDataType Type = TRegDataType::rdString;
  std::string sData;
  int iLine = 0;
};

class Malformed {
 public:
  Malformed(int line, std::string why) : iLine(line), sWhy(std::move(why)) {}
  int iLine;
  std::string sWhy;
};

bool ParseHive(std::string_view name, THive& hive) {
  if (LarkspanLib::SameText(name, "HKEY_LOCAL_MACHINE") || LarkspanLib::SameText(name, "HKLM")) {
    hive = THive::Machine;
    return true;
  }
  if (LarkspanLib::SameText(name, "HKEY_CURRENT_USER") || LarkspanLib::SameText(name, "HKCU")) {
    hive = THive::User;
    return true;
  }
  return false;
}

// A quoted text starting at text[pos] == '"'; pos ends after the closing quote.
std::string ParseQuoted(const std::string& text, size_t& pos, int line) {
  std::string out;
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c == '\\' && pos + 1 < text.size()) c = text[++pos];
    out.push_back(c);
  }
  throw Malformed(line, "the quoted text has no closing quote");
}

std::string ParseHexBytes(std::string_view text, int line) {
  std::string out;
  out.reserve(text.size() / 3 + 1);
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  skipBlanks();
  if (pos == text.size()) return out;
  for (;;) {
    skipBlanks();
    int hi = pos < text.size() ? LarkspanLib::HexDigitValue(text[pos]) : -1;
    if (hi < 0) throw Malformed(line, "hex data must be two-digit hex bytes separated by commas");
    ++pos;
    int lo = pos < text.size() ? LarkspanLib::HexDigitValue(text[pos]) : -1;
    int byte = hi;
    if (lo >= 0) {
      byte = hi * 16 + lo;
      ++pos;
    }
    out.push_back(static_cast<char>(byte));
    skipBlanks();
    if (pos == text.size()) return out;
    if (text[pos] != ',') throw Malformed(line, "hex data must be two-digit hex bytes separated by commas");
    ++pos;
  }
}

// The text of a string stored as hex(1) or hex(2): UTF-16LE in a version 5.00 file, the
// bytes themselves in a REGEDIT4 file; one terminating NUL is dropped.
std::string HexString(const std::string& bytes, bool wide, int line) {
  std::string text;
  if (wide) {
    if (bytes.size() % 2 != 0) throw Malformed(line, "a UTF-16 string has an odd number of bytes");
    text = LarkspanLib::FromUtf16Le(bytes);
  } else {
    text = bytes;
  }
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// A value line `"name"=data` or `@=data` (continuations already joined).
tImportOp ParseValueLine(const std::string& text, bool wide, int line) {
  tImportOp op;
  op.iLine = line;
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (text[pos] == '@') {
    ++pos;
  } else if (text[pos] == '"') {
    op.sName = ParseQuoted(text, pos, line);
  } else {
    throw Malformed(line, "expected a key in brackets or a value as \"name\"=data");
  }
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos >= text.size() || text[pos] != '=') throw Malformed(line, "expected = after the value name");
  ++pos;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  std::string data = LarkspanLib::Trim(std::string_view(text).substr(pos));
  // The type prefix up to its colon, in lower case (not a copy of a long value's data).
  const size_t colon = data.find(':');
  std::string lower =
      LarkspanLib::LowerCase(std::string_view(data).substr(0, colon == std::string::npos ? 0 : colon + 1));

  if (data == "-") {
    op.bDelete = true;
  } else if (!data.empty() && data[0] == '"') {
    size_t q = 0;
    op.sData = ParseQuoted(data, q, line);
    if (q != data.size()) throw Malformed(line, "unexpected text after the closing quote");
    op.Type = TRegDataType::rdString;
  } else if (lower.rfind("dword:", 0) == 0) {
    std::string digits = data.substr(6);
    if (digits.empty() || digits.size() > 8 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return LarkspanLib::HexDigitValue(c) >= 0; }))
      throw Malformed(line, "dword: needs 1 to 8 hex digits");
    uint32_t v = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    op.Type = TRegDataType::rdInteger;
    op.sData = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  } else if (LarkspanLib::SameText(std::string_view(data).substr(0, 3), "hex")) {
    int regType = 3;
    if (colon == std::string::npos) throw Malformed(line, "hex data needs a colon, as hex: or hex(2):");
    std::string kind = lower.substr(3, colon - 3);
    if (!kind.empty()) {
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
          !std::all_of(kind.begin() + 1, kind.end() - 1, [](char c) { return LarkspanLib::HexDigitValue(c) >= 0; }) || kind.size() > 10)
        throw Malformed(line, "unknown value type " + data.substr(0, colon));
      regType = static_cast<int>(std::stoul(kind.substr(1, kind.size() - 2), nullptr, 16));
    }
    std::string bytes = ParseHexBytes(std::string_view(data).substr(colon + 1), line);
    switch (regType) {
      case 1:
        op.Type = TRegDataType::rdString;
        op.sData = HexString(bytes, wide, line);
        break;
      case 2:
        op.Type = TRegDataType::rdExpandString;
        op.sData = HexString(bytes, wide, line);
        break;
      case 3:
        op.Type = TRegDataType::rdBinary;
        op.sData = bytes;
        break;
      case 4:
        if (bytes.size() != 4) throw Malformed(line, "hex(4) data of a DWORD has 4 bytes");
        op.Type = TRegDataType::rdInteger;
        op.sData = bytes;
        break;
      default:
        throw Malformed(line, "value type " + data.substr(0, colon) +
                                  " is not supported (only strings, expandable strings, binary and DWORD)");
    }
  } else {
    throw Malformed(line, "unknown value data; expected \"text\", dword:, hex: or hex(n):");
  }
  return op;
}

// The lines of a registration file one at a time, decoded to UTF-8 and without their line
// ends: UTF-16LE after a byte-order mark, else UTF-8 (a UTF-8 byte-order mark skipped).
// Only the line in hand is decoded, so the file is never held twice.
class TRegLines {
 public:
  explicit TRegLines(std::string_view fileBytes) : bytes(fileBytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      if (bytes.size() % 2 != 0) throw Malformed(1, "a UTF-16 file has an odd number of bytes");
      bWide = true;
      pos = 2;
    } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
      pos = 3;
    }
  }

  // The next line into `line`; false after the last. A file ending in a line end has an
  // empty last line.
  bool Next(std::string& line) {
    if (pos > bytes.size()) return false;
    ++iLine;
    size_t end = pos;
    if (bWide) {
      while (end < bytes.size() && !(bytes[end] == '\n' && bytes[end + 1] == '\0')) end += 2;
      line = LarkspanLib::FromUtf16Le(bytes.substr(pos, end - pos));
      pos = end + 2;
    } else {
      end = std::min(bytes.find('\n', pos), bytes.size());
      line.assign(bytes.substr(pos, end - pos));
      pos = end + 1;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  int LineNo() const { return iLine; }

 private:
  std::string_view bytes;
  size_t pos = 0;
  bool bWide = false;
  int iLine = 0;
};

// True when a value's line goes on in the next one: hex data ending in ",\" or ":\"
// (blanks after the backslash allowed).
bool GoesOn(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return end >= 2 && text[end - 1] == '\\' && (text[end - 2] == ',' || text[end - 2] == ':');
}

// Reads the whole file and hands each key and value to `onOp` in file order; raises
// Malformed at the first line that is not right. Cost and memory grow with the file's
// size only: continuation lines are appended to the value's text, never copied again.
void ParseRegFile(std::string_view fileBytes, const std::function<void(const tImportOp&)>& onOp) {
  TRegLines lines(fileBytes);
  std::string line, next;
  lines.Next(line);
  std::string header = LarkspanLib::Trim(line);
  bool wide;
  if (header == kHeader5) {
    wide = true;
  } else if (header == kHeader4) {
    wide = false;
  } else {
    throw Malformed(1, std::string("the file does not begin with \"") + kHeader5 + "\" or \"" + kHeader4 + "\"");
  }

  bool inKey = false;
  THive hive = THive::Machine;
  while (lines.Next(line)) {
    const int lineNo = lines.LineNo();
    std::string trimmed = LarkspanLib::Trim(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      if (trimmed.back() != ']') throw Malformed(lineNo, "a key line ends with ]");
      std::string name = trimmed.substr(1, trimmed.size() - 2);
      if (!name.empty() && name[0] == '-') throw Malformed(lineNo, "deleting a key is not supported");
      size_t slash = name.find('\\');
      std::string hiveName = name.substr(0, slash);
      if (!ParseHive(hiveName, hive))
        throw Malformed(lineNo,
                        "unknown hive \"" + hiveName + "\" (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
      inKey = true;
      tImportOp op;
      op.Hive = hive;
      op.sKey = slash == std::string::npos ? "\\" : name.substr(slash);
      op.bKeyOnly = true;
      op.iLine = lineNo;
      onOp(op);
      continue;
    }
    if (!inKey) throw Malformed(lineNo, "a value before the first key");
    // Hex data may go on over lines that end in a backslash; each line is trimmed, the
    // backslash dropped and the next line appended.
    if (GoesOn(line)) {
      line = std::move(trimmed);
      while (GoesOn(line) && lines.Next(next)) {
        line.pop_back();
        line += LarkspanLib::Trim(next);
      }
    }
    tImportOp op = ParseValueLine(line, wide, lineNo);
    op.Hive = hive;
    onOp(op);
  }
}

}  // namespace

const char* HiveName(THive hive) { return hive == THive::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

RegistryStore& HiveStore(TPlatform& p, THive hive) { return hive == THive::Machine ? *p.Machine : *p.User; }

tRootedKey ParseRootedKey(const std::string& text) {
  tRootedKey key;
  size_t slash = text.find('\\');
  if (!ParseHive(std::string_view(text).substr(0, slash), key.Hive))
    throw ERegistryError("Invalid key name: " + text + " (it begins with HKLM\\ or HKCU\\)");
  key.sPath = slash == std::string::npos ? "\\" : text.substr(slash);
  return key;
}

std::string RegQuery(TPlatform& p, const tRootedKey& key, const std::optional<std::string>& valueName,
                     bool escapeControlChars) {
  auto shown = [escapeControlChars](std::string_view text) {
    return escapeControlChars ? LarkspanLib::EscapeControls(text) : std::string(text);
  };
  TRegistry reg(HiveStore(p, key.Hive));
  if (!reg.OpenKey(key.sPath, false)) throw ERegistryError(kNotFound);
  std::string full = shown(FullName(key.Hive, reg.CurrentPath()));
  std::vector<tRegValue> values = reg.ReadAllValues();
  std::sort(values.begin(), values.end(), [](const tRegValue& a, const tRegValue& b) { return NameLess(a.sName, b.sName); });
  if (valueName) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const tRegValue& v) { return LarkspanLib::SameText(v.sName, *valueName); });
    if (it == values.end()) throw ERegistryError(kNotFound);
    values = {*it};
  }
  std::ostringstream out;
  out << "\n" << full << "\n";
  for (const tRegValue& v : values) {
    out << "    " << (v.sName.empty() ? "(Default)" : shown(v.sName)) << "    " << RegTypeName(v.Type)
        << "    ";
    switch (v.Type) {
      case TRegDataType::rdString:
      case TRegDataType::rdExpandString:
        out << shown(v.sData);
        break;
      case TRegDataType::rdInteger: {
        char text[16];
        snprintf(text, sizeof text, "0x%x", DwordOf(v.sData));
        out << text;
        break;
      }
      case TRegDataType::rdBinary:
      case TRegDataType::rdUnknown:
        out << LarkspanLib::HexText(v.sData);
        break;
    }
    out << "\n";
  }
  if (!valueName) {
    std::vector<std::string> subkeys = reg.GetKeyNames();
    if (!subkeys.empty()) out << "\n";
    for (const std::string& sub : subkeys) out << full << "\\" << shown(sub) << "\n";
  }
  return out.str();
}

void RegAdd(TPlatform& p, const tRootedKey& key, const std::string& valueName, const std::string& typeName,
            const std::string& data) {
  std::string type = typeName.empty() ? "REG_SZ" : typeName;
  std::string binary;
  uint32_t dword = 0;
  if (LarkspanLib::SameText(type, "REG_BINARY")) {
    if (data.size() % 2 != 0 || !std::all_of(data.begin(), data.end(), [](char c) { return LarkspanLib::HexDigitValue(c) >= 0; }))
      throw ERegistryError("Invalid binary data: an even number of hex digits, as 0a1bff");
    for (size_t i = 0; i < data.size(); i += 2)
      binary.push_back(static_cast<char>(LarkspanLib::HexDigitValue(data[i]) * 16 + LarkspanLib::HexDigitValue(data[i + 1])));
  } else if (LarkspanLib::SameText(type, "REG_DWORD")) {
    bool hex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
    std::string digits = hex ? data.substr(2) : data;
    bool ok = !digits.empty() && digits.size() <= (hex ? 8u : 10u) &&
              std::all_of(digits.begin(), digits.end(), [&](char c) { return hex ? LarkspanLib::HexDigitValue(c) >= 0 : (c >= '0' && c <= '9'); });
    unsigned long long v = ok ? std::stoull(digits, nullptr, hex ? 16 : 10) : 0;
    if (!ok || v > 0xFFFFFFFFull) throw ERegistryError("Invalid DWORD data: a number from 0 to 4294967295 (or 0x0 to 0xffffffff)");
    dword = static_cast<uint32_t>(v);
  } else if (!LarkspanLib::SameText(type, "REG_SZ") && !LarkspanLib::SameText(type, "REG_EXPAND_SZ")) {
    throw ERegistryError("Invalid type " + type + " (REG_SZ, REG_EXPAND_SZ, REG_BINARY or REG_DWORD)");
  }
  TRegistry reg(HiveStore(p, key.Hive));
  if (!reg.OpenKey(key.sPath, false)) {
    reg.CreateKey(key.sPath);
    if (!reg.OpenKey(key.sPath, false)) throw ERegistryError("Failed to create key " + key.sPath);
  }
  if (LarkspanLib::SameText(type, "REG_BINARY"))
    reg.WriteBinaryData(valueName, binary.data(), binary.size());
  else if (LarkspanLib::SameText(type, "REG_DWORD"))
    reg.WriteInteger(valueName, dword);
  else if (LarkspanLib::SameText(type, "REG_EXPAND_SZ"))
    reg.WriteExpandString(valueName, data);
  else
    reg.WriteString(valueName, data);
}

bool RegValueExists(TPlatform& p, const tRootedKey& key, const std::string& valueName) {
  TRegistry reg(HiveStore(p, key.Hive));
  return reg.OpenKey(key.sPath, false) && reg.ValueExists(valueName);
}

bool RegDelete(TPlatform& p, const tRootedKey& key, const std::string& valueName) {
  TRegistry reg(HiveStore(p, key.Hive));
  if (!reg.OpenKey(key.sPath, false)) return false;
  return reg.DeleteValue(valueName);
}

namespace {

// The whole export of a key: the byte-order mark, the header, then ExportTree, handed to
// `write` in pieces. Raises ERegistryError when the key is missing, before `open` runs.
int ExportKey(TPlatform& p, const tRootedKey& key, const std::function<void()>& open,
              const std::function<void(std::string_view)>& write) {
  TRegistry reg(HiveStore(p, key.Hive));
  if (!reg.OpenKey(key.sPath, false)) throw ERegistryError(kNotFound);
  open();
  write("\xFF\xFE");
  std::string text = std::string(kHeader5) + "\r\n\r\n";
  return ExportTree(reg, key.Hive, text, write);
}

}  // namespace

std::string ExportRegText(TPlatform& p, const tRootedKey& key) {
  std::string bytes;
  ExportKey(
      p, key, [] {}, [&](std::string_view piece) { bytes += piece; });
  return bytes;
}

int RegExport(TPlatform& p, const tRootedKey& key, const std::string& fileName) {
  std::optional<LarkspanLib::TFileWriter> file;
  const int keys = ExportKey(
      p, key, [&] { file.emplace(fileName, LarkspanLib::TWriteMode::wmReplace, 0600); },
      [&](std::string_view piece) { file->Write(piece); });
  file->Commit();
  return keys;
}

int RegImportText(TPlatform& p, const std::string& fileBytes, const std::string& source) {
  // The whole file is read once to check it and learn its hives, then again to write it:
  // twice the parsing, but nothing of the file is kept beside the file itself.
  std::vector<THive> hives;
  try {
    ParseRegFile(fileBytes, [&](const tImportOp& op) {
      if (std::find(hives.begin(), hives.end(), op.Hive) == hives.end()) hives.push_back(op.Hive);
    });
  } catch (const Malformed& m) {
    throw ERegistryError(source + " line " + std::to_string(m.iLine) + ": " + m.sWhy);
  }
  // One update per hive, all committed at the end: an error anywhere undoes everything.
  struct tHiveImport {
    std::unique_ptr<RegistryUpdate> update;
    std::unique_ptr<TRegistry> reg;
    std::string sKey;  // the key line opened last, as the file writes it
  };
  std::vector<tHiveImport> imports(2);
  auto of = [&](THive hive) -> tHiveImport& { return imports[hive == THive::Machine ? 0 : 1]; };
  for (THive hive : hives) {
    RegistryStore& store = HiveStore(p, hive);
    of(hive).update = std::make_unique<RegistryUpdate>(store);
    of(hive).reg = std::make_unique<TRegistry>(store);
  }
  int count = 0;
  tHiveImport* current = nullptr;
  try {
    ParseRegFile(fileBytes, [&](const tImportOp& op) {
      if (op.bKeyOnly) {
        tHiveImport& h = of(op.Hive);
        // A key below the one opened last (as an export writes a tree) is looked up from
        // there: a deep tree costs one lookup per key, not one per level of each key.
        const std::string& last = h.sKey;
        bool below = !last.empty() && op.sKey.size() > last.size() &&
                     op.sKey.compare(0, last.size(), last) == 0 && op.sKey[last.size()] == '\\' &&
                     h.reg->IsOpen();
        bool opened;
        if (below) {
          size_t from = last.size();
          while (from < op.sKey.size() && op.sKey[from] == '\\') ++from;
          opened = h.reg->OpenKey(op.sKey.substr(from), true);
        } else {
          opened = h.reg->OpenKey(op.sKey, true);
        }
        if (!opened) throw ERegistryError("Failed to create key " + op.sKey);
        h.sKey = op.sKey;
        current = &h;
        return;
      }
      TRegistry& reg = *current->reg;
      ++count;
      if (op.bDelete) {
        reg.DeleteValue(op.sName);
        return;
      }
      switch (op.Type) {
        case TRegDataType::rdString:
          reg.WriteString(op.sName, op.sData);
          break;
        case TRegDataType::rdExpandString:
          reg.WriteExpandString(op.sName, op.sData);
          break;
        case TRegDataType::rdInteger:
          reg.WriteInteger(op.sName, DwordOf(op.sData));
          break;
        case TRegDataType::rdBinary:
        case TRegDataType::rdUnknown:
          reg.WriteBinaryData(op.sName, op.sData.data(), op.sData.size());
          break;
      }
    });
  } catch (const Malformed& m) {  // cannot happen: the same text passed the check above
    throw ERegistryError(source + " line " + std::to_string(m.iLine) + ": " + m.sWhy);
  }
  for (THive hive : hives) of(hive).reg.reset();
  for (THive hive : {THive::Machine, THive::User})
    if (of(hive).update) of(hive).update->Commit();
  return count;
}

int RegImport(TPlatform& p, const std::string& fileName) {
  auto tooLarge = [&] {
    return LarkspanLib::EInOutError(fileName + " is larger than " + std::to_string(kMaxRegFileBytes >> 20) +
                                    " MiB, the most a registration file may hold");
  };
  // Looked at before it is opened, so that a pipe or a device is refused before anything
  // waits on it or reads from it; and again once open, in case the name changed hands.
  auto refuseUnlessFile = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode))
      throw LarkspanLib::EInOutError(fileName + " is a folder, not a registration file");
    if (!S_ISREG(st.st_mode)) throw LarkspanLib::EInOutError(fileName + " is not a regular file");
    if (static_cast<uint64_t>(st.st_size) > kMaxRegFileBytes) throw tooLarge();
  };
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0)
    throw LarkspanLib::EInOutError("Cannot open " + fileName + ": " + std::strerror(errno));
  refuseUnlessFile(st);
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw LarkspanLib::EInOutError("Cannot open " + fileName + ": " + std::strerror(errno));
  constexpr size_t kPiece = size_t{1} << 20;
  std::string bytes;
  try {
    if (::fstat(fd, &st) != 0)
      throw LarkspanLib::EInOutError("Cannot read " + fileName + ": " + std::strerror(errno));
    refuseUnlessFile(st);
    bytes.reserve(static_cast<size_t>(st.st_size) + kPiece);
    // The file may grow while it is read: the bound holds for what is read.
    for (;;) {
      const size_t done = bytes.size();
      bytes.resize(done + kPiece);
      const ssize_t n = ::read(fd, bytes.data() + done, kPiece);
      const int error = errno;
      bytes.resize(done + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && error == EINTR) continue;
      if (n < 0) throw LarkspanLib::EInOutError("Cannot read " + fileName + ": " + std::strerror(error));
      if (n == 0) break;
      if (bytes.size() > kMaxRegFileBytes) throw tooLarge();
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return RegImportText(p, bytes, fileName);
}

}  // namespace Platform
