#include "regfile/reg_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "support/errors.h"
#include "support/text.h"
#include "support/utf16.h"

namespace RegFile {

using Platform::ERegistryError;
using Platform::RegistryStore;
using Platform::RegistryUpdate;
using Platform::tPlatform;
using Platform::TRegDataType;
using Platform::TRegistry;

namespace {

// The largest registration file that is imported: it is read whole. A year of five slots
// sampled every minute exports to some 450 MB; anything far beyond is not ours.
constexpr uint64_t kMaxRegFileBytes = uint64_t{1} << 30;

struct tImportOp {
  tRegHive Hive = tRegHive::rhMachine;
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
    op.sData = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                static_cast<char>(v >> 24)};
  } else if (LarkspanLib::SameText(std::string_view(data).substr(0, 3), "hex")) {
    int regType = 3;
    if (colon == std::string::npos) throw Malformed(line, "hex data needs a colon, as hex: or hex(2):");
    std::string kind = lower.substr(3, colon - 3);
    if (!kind.empty()) {
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
          !std::all_of(kind.begin() + 1, kind.end() - 1,
                       [](char c) { return LarkspanLib::HexDigitValue(c) >= 0; }) ||
          kind.size() > 10)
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
class RegLines {
 public:
  explicit RegLines(std::string_view fileBytes) : bytes(fileBytes) {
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
  RegLines lines(fileBytes);
  std::string line, next;
  lines.Next(line);
  std::string header = LarkspanLib::Trim(line);
  bool wide;
  if (header == kRegHeader5) {
    wide = true;
  } else if (header == kRegHeader4) {
    wide = false;
  } else {
    throw Malformed(
        1, std::string("the file does not begin with \"") + kRegHeader5 + "\" or \"" + kRegHeader4 + "\"");
  }

  bool inKey = false;
  tRegHive hive = tRegHive::rhMachine;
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
      if (const std::string why = KeyTooDeep(op.sKey); !why.empty()) throw Malformed(lineNo, why);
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

int RegImportText(tPlatform& p, const std::string& fileBytes, const std::string& source) {
  // The whole file is read once to check it and learn its hives, then again to write it:
  // twice the parsing, but nothing of the file is kept beside the file itself.
  std::vector<tRegHive> hives;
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
  auto of = [&](tRegHive hive) -> tHiveImport& { return imports[hive == tRegHive::rhMachine ? 0 : 1]; };
  for (tRegHive hive : hives) {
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
  for (tRegHive hive : hives) of(hive).reg.reset();
  for (tRegHive hive : {tRegHive::rhMachine, tRegHive::rhUser})
    if (of(hive).update) of(hive).update->Commit();
  return count;
}

int RegImport(tPlatform& p, const std::string& fileName) {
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

}  // namespace RegFile
